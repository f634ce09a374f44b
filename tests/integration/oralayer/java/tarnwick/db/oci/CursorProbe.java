// Runs the cursor natives with tracing switched on, in a JVM of its own
// (tracing stays on for the life of the library): a streamed LONG insert and
// a LONG fetch read back piece by piece. Prints "RESULT key=value" lines
// between the library's trace lines.
package tarnwick.db.oci;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;

public final class CursorProbe {
    private static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static void result(String key, Object value) {
        System.out.println("RESULT " + key + "=" + value);
        System.out.flush();
    }

    private static OciCursor cursor(OciConnection c) {
        OciCursor cur = new OciCursor(c, 1, 0, false, "");
        cur.initialize(0);
        cur.open(c);
        return cur;
    }

    private static OciColumn column() {
        OciColumn col = new OciColumn(1, "c");
        col.initialize(1, 0);
        col.setPosition(1);
        return col;
    }

    public static void main(String[] args) {
        OciConnection.loadLibrary(System.getProperty("tarnwick.oci.lib"));
        try {
            new OciCursor(null, 1, 0, false, "").initialize(0);
            result("early", "none");
        } catch (Throwable t) {
            result("early", t.getClass().getName() + ": " + t.getMessage());
        }
        OciConnection c = new OciConnection();
        c.native_initialize(20, null, true);
        result("login", c.native_loginwithblock(b(System.getProperty("tarnwick.oci.user")),
                b(System.getProperty("tarnwick.oci.password")),
                b(System.getProperty("tarnwick.oci.db")), true));
        OciCursor ddl = cursor(c);
        ddl.parse(b("CREATE TABLE traced (l LONG)"), 0);
        result("create", ddl.exec() ? "failed " + c.errorText() : "false");
        ddl.close();

        OciCursor ins = cursor(c);
        ins.parse(b("INSERT INTO traced VALUES (:1)"), 0);
        OciColumn col = column();
        col.input_stream_type = OciCursor.ASCII_STREAM;
        col.setValueWithStream(300, 256, OciCursor.ASCII_STREAM, false);
        ins.setStream(1, new ByteArrayInputStream(b("t".repeat(300))));
        ins.bindVariableByPosition(col);
        result("insert", ins.exec());
        ins.close();

        OciCursor q = cursor(c);
        q.selPieceLength = 256;
        q.parse(b("SELECT l FROM traced"), 0);
        OciColumn l = column();
        q.describe(l);
        q.bindSelectItem(l, 1);
        result("fetch", q.execAndFetch(1));
        byte[] buf = new byte[256];
        result("piece1", q.getLongByteValue(l, 0, buf));
        result("piece2", q.getLongByteValue(l, 0, buf));
        q.close();
        c.native_logout();
    }
}
