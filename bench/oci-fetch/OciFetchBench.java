// Rows per second of one query (an integer, a 40-character text and a double
// a row) read to the end through the Oracle bridge's cursor natives, in
// batches of 100 rows, against xerial's sqlite-jdbc reading the same table,
// alternating in the same run. Both read every value as the driver hands it
// over: the natives as text bytes, sqlite-jdbc as int, String and double.
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.Arrays;
import tarnwick.db.oci.OciColumn;
import tarnwick.db.oci.OciConnection;
import tarnwick.db.oci.OciCursor;

public final class OciFetchBench {
    static final int BATCH = 100;
    static final String QUERY = "SELECT k, s, d FROM bench ORDER BY k";
    static long sink;

    interface Pass {
        long run() throws Exception;
    }

    static double rowsPerSecond(Pass p) throws Exception {
        long start = System.nanoTime();
        long rows = p.run();
        return rows / ((System.nanoTime() - start) / 1e9);
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    static long ours(OciConnection conn) {
        OciCursor q = new OciCursor(conn, BATCH, 0, false, QUERY);
        q.initialize(0);
        if (q.open(conn) || q.parse(QUERY.getBytes(StandardCharsets.UTF_8), 0)) {
            throw new IllegalStateException(conn.errorText());
        }
        OciColumn[] cols = new OciColumn[3];
        for (int i = 0; i < 3; i++) {
            cols[i] = new OciColumn(BATCH, "c");
            cols[i].initialize(BATCH, 0);
            cols[i].setPosition(i + 1);
            if (q.describe(cols[i]) || q.bindSelectItem(cols[i], BATCH)) {
                throw new IllegalStateException(conn.errorText());
            }
        }
        byte[] buf = new byte[64];
        long rows = 0;
        boolean end = q.execAndFetch(BATCH);
        int seen = 0;
        while (true) {
            int n = q.rowsprocessed - seen;
            for (int r = 0; r < n; r++) {
                for (OciColumn c : cols) sink += q.getStringValue(c, r, buf);
            }
            rows += n;
            seen = q.rowsprocessed;
            if (end || n < BATCH) break;
            end = q.arrayFetch(BATCH);
        }
        q.close();
        for (OciColumn c : cols) c.native_finalize();
        q.native_finalize();
        return rows;
    }

    static long peer(Connection c) throws Exception {
        long rows = 0;
        try (Statement st = c.createStatement(); ResultSet rs = st.executeQuery(QUERY)) {
            while (rs.next()) {
                sink += rs.getInt(1) + rs.getString(2).length() + (long) rs.getDouble(3);
                rows++;
            }
        }
        return rows;
    }

    public static void main(String[] args) throws Exception {
        String lib = args[0], db = args[1], user = args[2], password = args[3];
        int count = Integer.parseInt(args[4]);
        int rounds = Integer.parseInt(args[5]);

        Connection jdbc = DriverManager.getConnection("jdbc:sqlite:" + db);
        try (Statement st = jdbc.createStatement()) {
            st.execute("CREATE TABLE bench (k INTEGER, s VARCHAR2(40), d FLOAT)");
        }
        jdbc.setAutoCommit(false);
        try (PreparedStatement ins = jdbc.prepareStatement("INSERT INTO bench VALUES (?, ?, ?)")) {
            String text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
            for (int i = 0; i < count; i++) {
                ins.setInt(1, i);
                ins.setString(2, text);
                ins.setDouble(3, i * 0.5);
                ins.addBatch();
                if (i % 10000 == 9999) ins.executeBatch();
            }
            ins.executeBatch();
        }
        jdbc.commit();
        jdbc.setAutoCommit(true);

        OciConnection.loadLibrary(lib);
        OciConnection conn = new OciConnection();
        conn.native_initialize(0, null, false);
        if (conn.native_loginwithblock(user.getBytes(StandardCharsets.UTF_8),
                password.getBytes(StandardCharsets.UTF_8), db.getBytes(StandardCharsets.UTF_8),
                true)) {
            throw new IllegalStateException("logon failed: " + conn.errorText());
        }
        if (ours(conn) != count || peer(jdbc) != count) {
            throw new IllegalStateException("a driver did not read every row");
        }
        double[] a = new double[rounds], b = new double[rounds];
        for (int i = 0; i < rounds; i++) {
            a[i] = rowsPerSecond(() -> ours(conn));
            b[i] = rowsPerSecond(() -> peer(jdbc));
        }
        conn.native_logout();
        jdbc.close();
        double ma = median(a), mb = median(b);
        System.out.printf("oci-fetch: %d rows (int, 40-char text, double), %d rounds, alternating%n",
                          count, rounds);
        System.out.printf("cursor natives (batches of %d)   median %12.0f rows/s%n", BATCH, ma);
        System.out.printf("sqlite-jdbc (ResultSet.next)     median %12.0f rows/s%n", mb);
        System.out.printf("ratio ours/peer %.3f%n", ma / mb);
        if (sink == 42) System.out.println();
    }
}
