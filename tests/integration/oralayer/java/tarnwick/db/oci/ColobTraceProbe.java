// Calls column and LOB natives in a JVM of its own, with tracing switched on
// or off by the first initialisation (args[0]: "on" or "off"), so that a test
// can read the trace lines they write to standard output; or ("uninitialised")
// before any initialisation.
package tarnwick.db.oci;

import java.nio.charset.StandardCharsets;

public final class ColobTraceProbe {
    private static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static void step(String name) {
        System.out.println("STEP " + name);
        System.out.flush();
    }

    private static void attempt(String key, Runnable r) {
        String thrown = "none";
        try {
            r.run();
        } catch (Throwable t) {
            thrown = t.getClass().getName() + ": " + t.getMessage();
        }
        System.out.println("RESULT " + key + "=" + thrown);
    }

    public static void main(String[] args) {
        OciConnection.loadLibrary(System.getProperty("tarnwick.oci.lib"));
        if (args[0].equals("uninitialised")) {
            // Column and LOB objects made before any connection initialised the library.
            OciColumn col = new OciColumn(1, "c");
            attempt("column", () -> col.initialize(1, 0));
            System.out.println("RESULT coldata32=" + col.coldata32);
            OciLob lob = new OciLob();
            attempt("lob", lob::initialize);
            attempt("position", col::position);
            return;
        }
        OciConnection conn = new OciConnection();
        conn.native_initialize(1, null, args[0].equals("on"));
        if (conn.native_loginwithblock(b(System.getProperty("tarnwick.oci.user")),
                b(System.getProperty("tarnwick.oci.password")),
                b(System.getProperty("tarnwick.oci.db")), true)) {
            throw new IllegalStateException("logon failed: " + conn.errorText());
        }
        OciColumn col = new OciColumn(1, "c");
        col.initialize(1, 8);
        step("string");
        col.setValueWithString(b("abc"), false);
        step("stream");
        col.setValueWithStream(10, 4, OciCursor.ASCII_STREAM, false);
        step("locator");
        col.allocLobLocator(conn, 113);
        col.deallocLobLocator();
        step("lob");
        OciLob lob = new OciLob();
        lob.initialize();
        lob.allocLob(conn);
        step("nulllob");
        col.setValueWithBlob(lob, true);
        step("write");
        lob.writeLobBuf(conn, b("abc"), 1, 3, 3, 0, 0, 0);
        step("length");
        lob.getLobLength(conn);
        step("read");
        lob.getLobBuf(conn, new byte[4], 1, 4, 4, 0, 0);
        step("ucs2");
        OciLob clob = new OciLob();
        clob.initialize();
        clob.allocLob(conn);
        clob.writeLobUCS2CharBuf(conn, "Ωx".toCharArray(), 1, 2, 0, 0, 1);
        clob.getLobUCS2Buf(conn, 1, 2, 0, 1);
        step("end");
        col.native_finalize();
        lob.native_finalize();
        clob.native_finalize();
        conn.native_logout();
    }
}
