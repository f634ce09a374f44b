// Many connections at once on PostgreSQL: THREADS threads, each on its own
// connection, run short transactions for SECONDS seconds through the Oracle
// bridge's natives (our OCI layer's libpq back-end), then through PostgreSQL's
// JDBC driver doing the same transactions, on the same server in one run.
//
// One transaction increments two distinct counter rows chosen at random, in
// random order (so that two transactions can deadlock and the server has to
// break one), and records both increments in one log row, then commits. A
// failed transaction is rolled back and counted by its error. After each run
// the tables are checked: every counter equals the number of log rows naming
// it, and the log has exactly one row per transaction the client saw commit
// (no lost update, no lost or phantom commit).
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicBoolean;
import tarnwick.db.oci.OciColumn;
import tarnwick.db.oci.OciConnection;
import tarnwick.db.oci.OciCursor;

public final class PgTxnBench {
    static final String UPDATE = "UPDATE counters SET n = n + 1 WHERE id = :1";
    static final String INSERT = "INSERT INTO txlog (worker, seq, a, b) VALUES (:1, :2, :3, :4)";
    static final String ORA_DEADLOCK = "60";  // ORA-00060, server's 40P01
    static final String PG_DEADLOCK = "40P01";

    static String where, user, password, lib;
    static int counters;

    /** What one run of all threads saw. */
    static final class Tally {
        long committed;
        long failed;
        long deadlocks;
        double rate;  // committed transactions per second
        final Map<String, Long> errors = new TreeMap<>();  // error code -> count
        String fatal;  // a thread that could not go on

        synchronized void add(Tally t) {
            committed += t.committed;
            failed += t.failed;
            deadlocks += t.deadlocks;
            t.errors.forEach((k, v) -> errors.merge(k, v, Long::sum));
            if (t.fatal != null && fatal == null) fatal = t.fatal;
        }

        void error(String code) {
            failed++;
            errors.merge(code, 1L, Long::sum);
        }
    }

    /**
     * Holds every thread, once connected and ready, until all are: logons
     * are not part of the time measured.
     */
    static final class Gate {
        final CountDownLatch ready;
        final CountDownLatch go = new CountDownLatch(1);

        Gate(int threads) {
            ready = new CountDownLatch(threads);
        }

        void pass() throws InterruptedException {
            ready.countDown();
            go.await();
        }
    }

    interface Worker {
        void run(int id, Gate gate, AtomicBoolean stop, Tally t) throws Exception;
    }

    static int[] pick() {
        ThreadLocalRandom r = ThreadLocalRandom.current();
        int a = 1 + r.nextInt(counters), b;
        do b = 1 + r.nextInt(counters); while (b == a);
        return new int[] {a, b};
    }

    static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    /** A statement with `binds` integer binds, parsed once on conn. */
    static final class OciStmt {
        final OciCursor c;
        final OciColumn[] binds;

        OciStmt(OciConnection conn, String sql, int binds) {
            c = new OciCursor(conn, 1, 0, false, "");
            c.initialize(0);
            if (c.open(conn) || c.parse(b(sql), 0)) {
                throw new IllegalStateException("parse: " + conn.errorText());
            }
            this.binds = new OciColumn[binds];
            for (int i = 0; i < binds; i++) {
                this.binds[i] = new OciColumn(1, "b" + i);
                this.binds[i].initialize(1, 0);
            }
        }

        /** False when the statement ran. */
        boolean exec(int... values) {
            for (int i = 0; i < values.length; i++) {
                binds[i].setValueWithInt(values[i], false);
                binds[i].setPosition(i + 1);
                if (c.bindVariableByPosition(binds[i])) return true;
            }
            return c.exec();
        }

        void close() {
            c.close();
            c.native_finalize();
            for (OciColumn col : binds) col.native_finalize();
        }
    }

    static String oraCode(OciConnection conn) {
        String text = conn.errorText();
        int at = text.indexOf("ORA-");
        if (at < 0) return text.isEmpty() ? "unknown" : text;
        int end = at + 4;
        while (end < text.length() && Character.isDigit(text.charAt(end))) end++;
        return String.valueOf(Integer.parseInt(text.substring(at + 4, end)));
    }

    static void ours(int id, Gate gate, AtomicBoolean stop, Tally t) throws InterruptedException {
        OciConnection conn = new OciConnection();
        // The index picks the connection's record in the bridge's pool: one
        // of its own per thread.
        conn.native_initialize(1 + id, null, false);
        if (conn.native_loginwithblock(b(user), b(password), b("postgresql://" + where), true)) {
            t.fatal = "logon: " + conn.errorText();
            return;
        }
        conn.native_autoCommitOff();
        OciStmt upd = new OciStmt(conn, UPDATE, 1);
        OciStmt ins = new OciStmt(conn, INSERT, 4);
        gate.pass();
        int seq = 0;
        while (!stop.get()) {
            int[] ab = pick();
            boolean bad = upd.exec(ab[0]) || upd.exec(ab[1]) || ins.exec(id, seq, ab[0], ab[1])
                    || conn.native_commit();
            if (bad) {
                String code = oraCode(conn);
                t.error(code);
                if (code.equals(ORA_DEADLOCK)) t.deadlocks++;
                if (conn.native_rollback()) {
                    t.fatal = "rollback: " + conn.errorText();
                    break;
                }
            } else {
                t.committed++;
            }
            seq++;
        }
        upd.close();
        ins.close();
        conn.native_logout();
        conn.native_finalize();
    }

    static void jdbc(int id, Gate gate, AtomicBoolean stop, Tally t)
            throws SQLException, InterruptedException {
        try (Connection conn = DriverManager.getConnection("jdbc:postgresql://" + where, user,
                     password);
             PreparedStatement upd =
                 conn.prepareStatement("UPDATE counters SET n = n + 1 WHERE id = ?");
             PreparedStatement ins = conn.prepareStatement(
                 "INSERT INTO txlog (worker, seq, a, b) VALUES (?, ?, ?, ?)")) {
            conn.setAutoCommit(false);
            gate.pass();
            int seq = 0;
            while (!stop.get()) {
                int[] ab = pick();
                try {
                    upd.setInt(1, ab[0]);
                    upd.executeUpdate();
                    upd.setInt(1, ab[1]);
                    upd.executeUpdate();
                    ins.setInt(1, id);
                    ins.setInt(2, seq);
                    ins.setInt(3, ab[0]);
                    ins.setInt(4, ab[1]);
                    ins.executeUpdate();
                    conn.commit();
                    t.committed++;
                } catch (SQLException e) {
                    String code = e.getSQLState() == null ? "unknown" : e.getSQLState();
                    t.error(code);
                    if (code.equals(PG_DEADLOCK)) t.deadlocks++;
                    conn.rollback();
                }
                seq++;
            }
        }
    }

    /** Empties the tables, as the admin connection. */
    static void reset(Connection admin) throws SQLException {
        try (Statement st = admin.createStatement()) {
            st.execute("TRUNCATE txlog");
            st.execute("UPDATE counters SET n = 0");
        }
    }

    static long one(Statement st, String sql) throws SQLException {
        try (ResultSet rs = st.executeQuery(sql)) {
            rs.next();
            return rs.getLong(1);
        }
    }

    /** Empty when the tables agree with what the client saw commit. */
    static String check(Connection admin, Tally t) throws SQLException {
        try (Statement st = admin.createStatement()) {
            long logRows = one(st, "SELECT count(*) FROM txlog");
            long sum = one(st, "SELECT coalesce(sum(n), 0) FROM counters");
            long wrong = one(st, "SELECT count(*) FROM counters c WHERE c.n <> "
                    + "(SELECT count(*) FROM txlog l WHERE l.a = c.id OR l.b = c.id)");
            long dup = one(st, "SELECT count(*) FROM (SELECT worker, seq FROM txlog "
                    + "GROUP BY worker, seq HAVING count(*) > 1) d");
            StringBuilder why = new StringBuilder();
            if (logRows != t.committed) {
                why.append(" log rows ").append(logRows).append(" != committed ")
                   .append(t.committed);
            }
            if (sum != 2 * logRows) {
                why.append(" sum(counters) ").append(sum).append(" != 2 x log rows ")
                   .append(2 * logRows);
            }
            if (wrong != 0) why.append(" counters off their log: ").append(wrong);
            if (dup != 0) why.append(" duplicate log rows: ").append(dup);
            return why.toString();
        }
    }

    static Tally measure(String name, Worker w, int threads, int seconds, Connection admin)
            throws Exception {
        reset(admin);
        AtomicBoolean stop = new AtomicBoolean();
        Gate gate = new Gate(threads);
        CountDownLatch done = new CountDownLatch(threads);
        Tally all = new Tally();
        Thread[] ts = new Thread[threads];
        for (int i = 0; i < threads; i++) {
            final int id = i;
            ts[i] = new Thread(() -> {
                Tally mine = new Tally();
                try {
                    w.run(id, gate, stop, mine);
                } catch (Throwable e) {
                    mine.fatal = e.toString();
                } finally {
                    if (mine.fatal != null) gate.ready.countDown();  // never got to the gate
                    all.add(mine);
                    done.countDown();
                }
            }, name + "-" + i);
        }
        for (Thread t : ts) t.start();
        gate.ready.await();
        long start = System.nanoTime();
        gate.go.countDown();
        Thread.sleep(seconds * 1000L);
        stop.set(true);
        long elapsedAtStop = System.nanoTime() - start;
        // A thread that does not come back within a minute of the stop is
        // stuck (an undetected deadlock or a hang in the client).
        if (!done.await(60, java.util.concurrent.TimeUnit.SECONDS)) {
            System.out.printf("%s: %d threads still running a minute after the stop%n", name,
                              done.getCount());
            System.exit(2);
        }
        double secs = Math.max(elapsedAtStop, System.nanoTime() - start) / 1e9;
        all.rate = all.committed / secs;
        String bad = check(admin, all);
        System.out.printf("%-8s %8.0f txn/s  committed %8d  errors %6d  deadlocks %4d  %s%s%n",
                          name, all.rate, all.committed, all.failed, all.deadlocks,
                          all.errors.isEmpty() ? "" : "by code " + all.errors + "  ",
                          bad.isEmpty() ? "check ok" : "CHECK FAILED:" + bad);
        if (all.fatal != null) System.out.printf("%-8s a thread stopped: %s%n", name, all.fatal);
        all.fatal = all.fatal != null ? all.fatal : (bad.isEmpty() ? null : bad);
        return all;
    }

    public static void main(String[] args) throws Exception {
        lib = args[0];
        where = args[1];
        user = args[2];
        int threads = Integer.parseInt(args[3]);
        int seconds = Integer.parseInt(args[4]);
        counters = Integer.parseInt(args[5]);
        password = System.getenv("BENCH_PW");
        String adminPassword = System.getenv("BENCH_ADMIN_PW");
        OciConnection.loadLibrary(lib);
        try (Connection admin = DriverManager.getConnection("jdbc:postgresql://" + where,
                     "twadmin", adminPassword)) {
            System.out.printf("oci-txn-pg: %d threads, each on its own connection, %d s each,"
                    + " 2 of %d counters + 1 log row per transaction%n", threads, seconds,
                    counters);
            Tally a = measure("natives", PgTxnBench::ours, threads, seconds, admin);
            Tally b = measure("pg-jdbc", PgTxnBench::jdbc, threads, seconds, admin);
            System.out.printf("ratio ours/pg-jdbc %.3f (committed transactions per second)%n",
                              a.rate / b.rate);
            if (a.fatal != null || b.fatal != null) System.exit(1);
        }
    }
}
