// Rows fetched per second from Java on PostgreSQL: through the Oracle
// bridge's cursor natives (our OCI layer's libpq back-end; array fetch, every
// value read with getStringValue and made a String) against PostgreSQL's JDBC
// driver reading the same columns with getString, both on the same server in
// one run, alternating rounds. The JDBC driver is measured twice: taking the
// whole result at once (its default, as our back-end does) and streaming it
// with a fetch size inside a transaction.
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.Arrays;
import tarnwick.db.oci.OciColumn;
import tarnwick.db.oci.OciConnection;
import tarnwick.db.oci.OciCursor;

public final class PgFetchBench {
    static final String QUERY = "SELECT id, name, amount FROM t";
    static long sink;

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    static double ours(OciConnection conn, int batch, long expect) {
        long start = System.nanoTime();
        OciCursor c = new OciCursor(conn, batch, 0, false, "");
        c.initialize(0);
        if (c.open(conn) || c.parse(QUERY.getBytes(StandardCharsets.UTF_8), 0)) {
            throw new IllegalStateException("open/parse: " + conn.errorText());
        }
        OciColumn[] cols = new OciColumn[3];
        for (int i = 0; i < 3; i++) {
            cols[i] = new OciColumn(batch, "c" + i);
            cols[i].initialize(batch, 0);
            cols[i].setPosition(i + 1);
            if (c.describe(cols[i]) || c.bindSelectItem(cols[i], batch)) {
                throw new IllegalStateException("define: " + conn.errorText());
            }
        }
        byte[] buf = new byte[64];
        long n = 0, check = 0;
        boolean end = c.execAndFetch(batch);
        int before = 0;
        while (true) {
            int got = c.rowsprocessed - before;
            before = c.rowsprocessed;
            for (int r = 0; r < got; r++) {
                for (int k = 0; k < 3; k++) {
                    int len = c.getStringValue(cols[k], r, buf);
                    check += new String(buf, 0, len, StandardCharsets.UTF_8).length();
                }
            }
            n += got;
            if (end) break;
            end = c.arrayFetch(batch);
        }
        if (c.cdaerrorcode != 1403) throw new IllegalStateException("fetch: " + conn.errorText());
        c.close();
        c.native_finalize();
        for (OciColumn col : cols) col.native_finalize();
        if (n != expect) throw new IllegalStateException("ours read " + n + " rows");
        sink += check;
        return n / ((System.nanoTime() - start) / 1e9);
    }

    static double jdbc(Connection conn, int batch, long expect, boolean stream) throws Exception {
        long start = System.nanoTime();
        long n = 0, check = 0;
        conn.setAutoCommit(!stream);  // the driver streams only inside a transaction
        try (Statement st = conn.createStatement()) {
            if (stream) st.setFetchSize(batch);
            try (ResultSet rs = st.executeQuery(QUERY)) {
                while (rs.next()) {
                    for (int k = 1; k <= 3; k++) check += rs.getString(k).length();
                    n++;
                }
            }
        }
        if (stream) conn.commit();
        if (n != expect) throw new IllegalStateException("pg-jdbc read " + n + " rows");
        sink += check;
        return n / ((System.nanoTime() - start) / 1e9);
    }

    /** A field of /proc/self/status in kB (VmRSS, VmHWM), or -1. */
    static long status(String field) throws java.io.IOException {
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/status"))) {
            if (line.startsWith(field + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        String lib = args[0], where = args[1], user = args[2];
        long rows = Long.parseLong(args[3]);
        int rounds = args.length > 4 ? Integer.parseInt(args[4]) : 5;
        int batch = 500;
        String password = System.getenv("BENCH_PW");

        OciConnection.loadLibrary(lib);
        OciConnection conn = new OciConnection();
        conn.native_initialize(0, null, false);
        if (conn.native_loginwithblock(user.getBytes(StandardCharsets.UTF_8),
                password.getBytes(StandardCharsets.UTF_8),
                ("postgresql://" + where).getBytes(StandardCharsets.UTF_8), true)) {
            throw new IllegalStateException("logon failed: " + conn.errorText());
        }
        if (args.length > 5 && args[5].equals("rss")) {
            // One pass through the natives alone: how far the process's
            // resident memory rises while the whole result is read.
            long before = status("VmRSS");
            ours(conn, batch, rows);
            long peak = status("VmHWM");
            conn.native_logout();
            System.out.printf("natives over libpq, %d rows read once: resident %d MB before,"
                    + " peak %d MB (+%d MB)%n", rows, before / 1024, peak / 1024,
                    (peak - before) / 1024);
            return;
        }
        Connection jdbcConn =
            DriverManager.getConnection("jdbc:postgresql://" + where, user, password);

        ours(conn, batch, rows);  // warm-up round of each
        jdbc(jdbcConn, batch, rows, false);
        jdbc(jdbcConn, batch, rows, true);
        double[] a = new double[rounds], b = new double[rounds], c = new double[rounds];
        for (int i = 0; i < rounds; i++) {
            a[i] = ours(conn, batch, rows);
            b[i] = jdbc(jdbcConn, batch, rows, false);
            c[i] = jdbc(jdbcConn, batch, rows, true);
        }
        jdbcConn.close();
        conn.native_logout();
        double ma = median(a), mb = median(b), mc = median(c);
        System.out.printf("oci-fetch-pg: %d rows of (integer, varchar(40), numeric(12,2)), %d rounds,"
                + " batches of %d, alternating%n", rows, rounds, batch);
        System.out.printf("natives over libpq (arrayFetch + getStringValue)  median %12.0f rows/s%n", ma);
        System.out.printf("pg-jdbc whole result (next + getString)          median %12.0f rows/s%n", mb);
        System.out.printf("pg-jdbc streamed, fetch size %d                  median %12.0f rows/s%n", batch, mc);
        System.out.printf("ratio ours/pg-jdbc %.3f (against streamed: %.3f)%n", ma / mb, ma / mc);
        if (sink == 42) System.out.println();
    }
}
