// Connect and disconnect round trips per second through the Oracle bridge's
// natives (logon + logoff on one pool record) against xerial's sqlite-jdbc
// opening the same database, reading its schema and closing it, alternating
// in the same run. A pool logs the same account on again and again, so after
// the first logon the password check is served from the process's memory of
// it (the stored hash itself is unchanged).
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.util.Arrays;
import tarnwick.db.oci.OciConnection;

public final class OciConnectBench {
    interface RoundTrip {
        void run() throws Exception;
    }

    /** Round trips per second over about `millis` of wall time. */
    static double rate(RoundTrip r, long millis) throws Exception {
        long end = System.nanoTime() + millis * 1_000_000L;
        long start = System.nanoTime();
        int n = 0;
        do {
            r.run();
            n++;
        } while (System.nanoTime() < end);
        return n / ((System.nanoTime() - start) / 1e9);
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    public static void main(String[] args) throws Exception {
        String lib = args[0], db = args[1], user = args[2], password = args[3];
        int rounds = args.length > 4 ? Integer.parseInt(args[4]) : 7;
        long millis = args.length > 5 ? Long.parseLong(args[5]) : 500;

        OciConnection.loadLibrary(lib);
        OciConnection conn = new OciConnection();
        conn.native_initialize(0, null, false);
        byte[] u = user.getBytes(StandardCharsets.UTF_8);
        byte[] p = password.getBytes(StandardCharsets.UTF_8);
        byte[] s = db.getBytes(StandardCharsets.UTF_8);
        RoundTrip ours = () -> {
            if (conn.native_loginwithblock(u, p, s, true)) {
                throw new IllegalStateException("logon failed: " + conn.errorText());
            }
            conn.native_logout();
        };
        String url = "jdbc:sqlite:" + db;
        RoundTrip peer = () -> {
            Connection c = DriverManager.getConnection(url);
            c.close();
        };

        // SQLite opens a file lazily: a plain open+close reads nothing, while a
        // logon reads the account table. This second peer line makes sqlite-jdbc
        // read the schema once per connection, for context.
        RoundTrip peerRead = () -> {
            try (Connection c = DriverManager.getConnection(url);
                 java.sql.Statement st = c.createStatement();
                 java.sql.ResultSet rs = st.executeQuery("SELECT count(*) FROM sqlite_master")) {
                rs.next();
            }
        };

        // Warm every path up before measuring.
        rate(ours, 200);
        rate(peer, 200);
        rate(peerRead, 200);
        double[] a = new double[rounds], b = new double[rounds], r = new double[rounds];
        for (int i = 0; i < rounds; i++) {
            a[i] = rate(ours, millis);
            b[i] = rate(peer, millis);
            r[i] = rate(peerRead, millis);
        }
        double ma = median(a), mb = median(b), mr = median(r);
        System.out.printf("oci-connect: rounds=%d, %d ms each, alternating%n", rounds, millis);
        System.out.printf("oci-connect natives (logon+logoff)    median %10.1f round trips/s%n", ma);
        System.out.printf("sqlite-jdbc (open+close)              median %10.1f round trips/s%n", mb);
        System.out.printf("sqlite-jdbc (open+schema read+close)  median %10.1f round trips/s%n", mr);
        // The peer that does comparable work is open+schema read+close: a
        // logon opens the file and reads the account table.
        System.out.printf("ratio ours/peer (open+schema read+close) %.3f%n", ma / mr);
        System.out.printf("ratio ours/peer (bare open+close, reads nothing) %.3f%n", ma / mb);
    }
}
