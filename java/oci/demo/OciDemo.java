// Shows the Oracle bridge at work: logon to a SQLite database through the
// connection natives, versions, commit, a refused logon, logoff.
import java.nio.charset.StandardCharsets;
import tarnwick.db.oci.OciConnection;

public final class OciDemo {
    static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    static String text(byte[] buf, int n) {
        return new String(buf, 0, n, StandardCharsets.US_ASCII);
    }

    public static void main(String[] args) {
        String lib = args[0], db = args[1], user = args[2], password = args[3];
        OciConnection.loadLibrary(lib);
        OciConnection c = new OciConnection();
        c.native_initialize(0, null, false);

        byte[] buf = new byte[64];
        System.out.println("OCI API:        " + text(buf, c.native_oci_api_version(buf))
                           + ", major version " + c.ociMajorVersion()
                           + ", client library version " + c.native_clibversion());
        System.out.println("bridge built:   " + text(buf, c.native_builddate(buf)));
        System.out.println("pool:           " + c.lda_pool_size() + " connection records");

        boolean failed = c.native_loginwithblock(b(user), b(password), b(db), true);
        System.out.println("logon " + user + "@" + db + ": " + (failed ? "FAILED " + c.errorText() : "ok"));
        if (failed) System.exit(1);
        System.out.println("commit:         " + (c.native_commit() ? "failed" : "ok"));
        System.out.println("logoff:         " + (c.native_logout() ? "failed" : "ok"));

        boolean refused = c.native_loginwithblock(b(user), b("not-" + password), b(db), true);
        System.out.println("logon with a wrong password refused: " + refused
                           + " (ldaerrcode " + c.ldaerrcode + ", \"" + c.errorText() + "\")");
    }
}
