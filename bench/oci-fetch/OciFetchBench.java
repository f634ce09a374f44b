// Rows fetched per second from Java: through the Oracle bridge's cursor
// natives (array fetch, every value read with getStringValue, the form in
// which the bridge hands over character and number columns) against xerial's
// sqlite-jdbc reading the same columns through a ResultSet, and against a C
// loop over the sqlite3 API on the same file. Alternating rounds, one run.
// Two pairs of Java figures: every value made a String on both sides; and
// every value as each driver hands it over (the natives' text bytes,
// sqlite-jdbc's long, String and double).
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.Arrays;
import tarnwick.db.oci.OciColumn;
import tarnwick.db.oci.OciConnection;
import tarnwick.db.oci.OciCursor;

public final class OciFetchBench {
    static final String QUERY = "SELECT id, name, amount FROM t";
    static final java.lang.management.ThreadMXBean MX =
            java.lang.management.ManagementFactory.getThreadMXBean();
    static long sink;
    /** Rows per second of CPU time of the last measurement (this thread, or the C loop's process). */
    static double lastCpuRate;

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    /**
     * Rows per second through the natives; each value becomes a Java String,
     * or with `strings` false stays the text bytes the native copied out.
     */
    static double ours(OciConnection conn, int batch, long expect, boolean strings) {
        long start = System.nanoTime();
        long cpuStart = MX.getCurrentThreadCpuTime();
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
                    if (strings) {
                        check += new String(buf, 0, len, StandardCharsets.UTF_8).length();
                    } else {
                        check += len + buf[0];
                    }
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
        lastCpuRate = n / ((MX.getCurrentThreadCpuTime() - cpuStart) / 1e9);
        return n / ((System.nanoTime() - start) / 1e9);
    }

    /**
     * Rows per second through sqlite-jdbc; each value becomes a Java String,
     * or with `strings` false is read as long, String and double.
     */
    static double jdbc(Connection conn, int batch, long expect, boolean strings) throws Exception {
        long start = System.nanoTime();
        long cpuStart = MX.getCurrentThreadCpuTime();
        long n = 0, check = 0;
        try (Statement st = conn.createStatement()) {
            st.setFetchSize(batch);
            try (ResultSet rs = st.executeQuery(QUERY)) {
                while (rs.next()) {
                    if (strings) {
                        for (int k = 1; k <= 3; k++) check += rs.getString(k).length();
                    } else {
                        check += rs.getLong(1) + rs.getString(2).length() + (long) rs.getDouble(3);
                    }
                    n++;
                }
            }
        }
        if (n != expect) throw new IllegalStateException("sqlite-jdbc read " + n + " rows");
        sink += check;
        lastCpuRate = n / ((MX.getCurrentThreadCpuTime() - cpuStart) / 1e9);
        return n / ((System.nanoTime() - start) / 1e9);
    }

    /** Rows per second of the C loop, timed inside the process. */
    static double cloop(String tool, String db, long expect) throws Exception {
        Process p = new ProcessBuilder(tool, "read", db).redirectErrorStream(true).start();
        String line;
        try (BufferedReader r = new BufferedReader(
                new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            line = r.readLine();
        }
        if (p.waitFor() != 0 || line == null) throw new IllegalStateException("C loop: " + line);
        String[] f = line.split(" ");
        long n = Long.parseLong(f[1]);
        if (n != expect) throw new IllegalStateException("C loop read " + n + " rows");
        lastCpuRate = n / Double.parseDouble(f[7]);
        return n / Double.parseDouble(f[3]);
    }

    public static void main(String[] args) throws Exception {
        String lib = args[0], db = args[1], user = args[2], password = args[3], tool = args[4];
        long rows = Long.parseLong(args[5]);
        int rounds = args.length > 6 ? Integer.parseInt(args[6]) : 5;
        int batch = args.length > 7 ? Integer.parseInt(args[7]) : 500;

        OciConnection.loadLibrary(lib);
        OciConnection conn = new OciConnection();
        conn.native_initialize(0, null, false);
        if (conn.native_loginwithblock(user.getBytes(StandardCharsets.UTF_8),
                password.getBytes(StandardCharsets.UTF_8), db.getBytes(StandardCharsets.UTF_8),
                true)) {
            throw new IllegalStateException("logon failed: " + conn.errorText());
        }
        Connection jdbcConn = DriverManager.getConnection("jdbc:sqlite:" + db);

        // One round of each to warm up (JIT, page cache).
        ours(conn, batch, rows, true);
        ours(conn, batch, rows, false);
        jdbc(jdbcConn, batch, rows, true);
        jdbc(jdbcConn, batch, rows, false);
        cloop(tool, db, rows);
        double[] a = new double[rounds], b = new double[rounds], c = new double[rounds];
        double[] a2 = new double[rounds], b2 = new double[rounds];
        double[][] cpu = new double[5][rounds];
        for (int i = 0; i < rounds; i++) {
            a[i] = ours(conn, batch, rows, true);
            cpu[0][i] = lastCpuRate;
            b[i] = jdbc(jdbcConn, batch, rows, true);
            cpu[1][i] = lastCpuRate;
            c[i] = cloop(tool, db, rows);
            cpu[2][i] = lastCpuRate;
            a2[i] = ours(conn, batch, rows, false);
            cpu[3][i] = lastCpuRate;
            b2[i] = jdbc(jdbcConn, batch, rows, false);
            cpu[4][i] = lastCpuRate;
        }
        jdbcConn.close();
        conn.native_logout();
        double ma = median(a), mb = median(b), mc = median(c), ma2 = median(a2), mb2 = median(b2);
        System.out.printf("oci-fetch: %d rows of (INTEGER, VARCHAR2(40), NUMBER(12,2)), %d rounds,"
                + " array fetch of %d, alternating%n", rows, rounds, batch);
        System.out.printf("oci-fetch natives (arrayFetch + getStringValue)  median %12.0f rows/s%n", ma);
        System.out.printf("sqlite-jdbc (ResultSet.next + getString)         median %12.0f rows/s%n", mb);
        System.out.printf("C loop (sqlite3_step + column reads)             median %12.0f rows/s%n", mc);
        System.out.printf("natives, values as handed over (text bytes)     median %12.0f rows/s%n", ma2);
        System.out.printf("sqlite-jdbc, getLong + getString + getDouble    median %12.0f rows/s%n", mb2);
        System.out.printf("ratio ours/sqlite-jdbc %.3f (values as handed over: %.3f)%n", ma / mb,
                          ma2 / mb2);
        System.out.printf("ratio ours/C loop %.3f (values as handed over: %.3f)%n", ma / mc, ma2 / mc);
        // The same per CPU second (the reading thread's, the C loop's
        // process'): steadier than wall time when other work shares the cores.
        double ca = median(cpu[0]), cb = median(cpu[1]), cc = median(cpu[2]);
        double ca2 = median(cpu[3]), cb2 = median(cpu[4]);
        System.out.printf("per CPU second: natives %.0f, sqlite-jdbc %.0f, C loop %.0f rows;"
                + " as handed over: natives %.0f, sqlite-jdbc %.0f%n", ca, cb, cc, ca2, cb2);
        System.out.printf("CPU ratio ours/sqlite-jdbc %.3f (values as handed over: %.3f)%n", ca / cb,
                          ca2 / cb2);
        System.out.printf("CPU ratio ours/C loop %.3f (values as handed over: %.3f)%n", ca / cc,
                          ca2 / cc);
        if (sink == 42) System.out.println();
    }
}
