// The connection object of the Oracle driver: its native record is one
// element of the library's connection pool, addressed through logondata32.
package tarnwick.db.oci;

public class OciConnection {
    /** Handle of the native connection record; 0 means none. */
    public int logondata32;
    /** Wide twin of logondata32; the library looks it up but does not use it. */
    public long logondata64;
    /** Oracle error number of the last call that refreshed it. */
    public int ldaerrcode;
    /** Operating-system error code; always 0 here. */
    public int oserrcode;

    /** Loads the native library from a file path into this class's loader. */
    public static void loadLibrary(String path) {
        System.load(path);
    }

    public native void native_initialize(int poolIndex, byte[] nlsLang, boolean trace);
    public native int native_oci_api_version(byte[] buf);
    public native int native_get_nls_lang(byte[] buf);
    public native int native_get_nls_nchar(byte[] buf);
    public native boolean native_loginwithblock(byte[] user, byte[] password, byte[] server,
                                                boolean blocking);
    public native boolean native_loginnoblock(byte[] user, byte[] password, byte[] server);
    public native boolean native_logout();
    public native boolean native_commit();
    public native boolean native_rollback();
    public native boolean native_autoCommitOn();
    public native boolean native_autoCommitOff();
    public native boolean native_obreak();
    public native boolean native_setNonBlockingMode();
    public native boolean native_setBlockingMode();
    public native boolean native_isNonBlockingMode();
    public native int native_getError(int code, boolean flag, byte[] buf);
    public native boolean native_describeParams(OciSchema schema, byte[] procedureName);
    public native int native_builddate(byte[] buf);
    public native int native_clibversion();
    public native int ociMajorVersion();
    public native int lda_pool_size();
    public native int cda_pool_size();
    public native void native_finalize();

    /** The message text of the connection's last error, or "" when there is none. */
    public String errorText() {
        byte[] buf = new byte[1024];
        int n = native_getError(0, false, buf);
        return new String(buf, 0, Math.max(0, n), java.nio.charset.StandardCharsets.UTF_8);
    }
}
