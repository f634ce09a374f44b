// Shows the Oracle bridge at work: logon to a SQLite database through the
// connection natives, versions, a table filled through bound variables and
// queried through the cursor natives, commit, logoff, a refused logon.
import java.nio.charset.StandardCharsets;
import tarnwick.db.oci.OciColumn;
import tarnwick.db.oci.OciConnection;
import tarnwick.db.oci.OciCursor;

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
        query(c);
        System.out.println("commit:         " + (c.native_commit() ? "failed" : "ok"));
        System.out.println("logoff:         " + (c.native_logout() ? "failed" : "ok"));

        boolean refused = c.native_loginwithblock(b(user), b("not-" + password), b(db), true);
        System.out.println("logon with a wrong password refused: " + refused
                           + " (ldaerrcode " + c.ldaerrcode + ", \"" + c.errorText() + "\")");
    }

    static OciCursor cursor(OciConnection c) {
        OciCursor cur = new OciCursor(c, 10, 0, false, "");
        cur.initialize(0);
        check(c, cur.open(c), "open");
        return cur;
    }

    static void check(OciConnection c, boolean failed, String what) {
        if (failed) {
            System.out.println(what + " FAILED: " + c.errorText());
            System.exit(1);
        }
    }

    static OciColumn column(int rows) {
        OciColumn col = new OciColumn(rows, "c");
        col.initialize(rows, 0);
        return col;
    }

    /** Creates a table, inserts rows through binds, and prints a query's rows. */
    static void query(OciConnection c) {
        OciCursor ddl = cursor(c);
        check(c, ddl.parse(b("CREATE TABLE emp (empno NUMBER(4), ename VARCHAR2(10), sal NUMBER(7,2),"
                             + " hired DATE)"), 0), "parse");
        check(c, ddl.exec(), "create table");
        ddl.close();

        OciCursor ins = cursor(c);
        check(c, ins.parse(b("INSERT INTO emp VALUES (:1, :2, :3, :4)"), 0), "parse");
        Object[][] rows = {{7369, "SMITH", 800.0, 80, 12, 17}, {7499, "ALLEN", 1600.0, 81, 2, 20},
                           {7839, "KING", 5000.0, 81, 11, 17}};
        OciColumn[] binds = {column(1), column(1), column(1), column(1)};
        for (Object[] r : rows) {
            binds[0].setValueWithInt((Integer) r[0], false);
            binds[1].setValueWithString(b((String) r[1]), false);
            binds[2].setValueWithDouble((Double) r[2], false);
            binds[3].setValueWithDate(19, (Integer) r[3], (Integer) r[4], (Integer) r[5], 1, 1, 1,
                                      false);
            for (int i = 0; i < binds.length; i++) {
                binds[i].setPosition(i + 1);
                check(c, ins.bindVariableByPosition(binds[i]), "bind");
            }
            check(c, ins.exec(), "insert");
        }
        ins.close();
        System.out.println("inserted:       " + rows.length + " rows through binds");

        OciCursor q = cursor(c);
        String sql = "SELECT empno, ename, sal, hired FROM emp ORDER BY sal DESC";
        check(c, q.parse(b(sql), 0), "parse");
        System.out.println("query:          " + sql);
        OciColumn[] cols = new OciColumn[4];
        StringBuilder head = new StringBuilder("  ");
        for (int i = 0; i < cols.length; i++) {
            cols[i] = column(10);
            cols[i].setPosition(i + 1);
            check(c, q.describe(cols[i]), "describe");
            check(c, q.bindSelectItem(cols[i], 10), "define");
            byte[] name = new byte[32];
            head.append(String.format("%-12s", text(name, cols[i].name(name))));
        }
        System.out.println(head);
        check(c, q.execAndFetch(10), "execute");
        byte[] value = new byte[64];
        for (int row = 0; row < q.rowsprocessed; row++) {
            StringBuilder line = new StringBuilder("  ");
            for (int i = 0; i < 3; i++) {
                line.append(String.format("%-12s", text(value, q.getStringValue(cols[i], row, value))));
            }
            byte[] d = new byte[7];
            q.getDateValue(cols[3], row, d);
            line.append(String.format("%02d%02d-%02d-%02d", (d[0] & 0xff) - 100, (d[1] & 0xff) - 100, d[2], d[3]));
            System.out.println(line);
        }
        System.out.println("rows fetched:   " + q.rowsprocessed);
        q.close();
    }
}
