// The native records in the orders a garbage collector or a careless
// application produces: a column finalized while a cursor still has it
// defined or bound, a nested cursor finalized before the statement it is
// bound into, and one cursor used from two threads while the other thread
// closes and finalizes it or one of its columns. None of them may crash the
// VM; each ends in a refused call with the bridge's exception texts.
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class RecordLifetimeTest {
    static OciConnection conn;
    static final int ROWS = 2000;
    static final int BATCH = 10;

    static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    @BeforeAll
    static void loadAndLogOn() {
        OciConnection.loadLibrary(System.getProperty("tarnwick.oci.lib"));
        conn = new OciConnection();
        conn.native_initialize(0, null, false);
        assertFalse(conn.native_loginwithblock(b(System.getProperty("tarnwick.oci.user")),
                b(System.getProperty("tarnwick.oci.password")),
                b(System.getProperty("tarnwick.oci.db")), true), conn.errorText());
        run("CREATE TABLE life (k INTEGER, s VARCHAR2(20))");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO life VALUES (:1, :2)");
        OciColumn k = column(1), s = column(1);
        k.setPosition(1);
        s.setPosition(2);
        for (int i = 0; i < ROWS; i++) {
            k.setValueWithInt(i, false);
            s.setValueWithString(b("row-" + i), false);
            assertFalse(ins.bindVariableByPosition(k), conn.errorText());
            assertFalse(ins.bindVariableByPosition(s), conn.errorText());
            assertFalse(ins.exec(), conn.errorText());
        }
        ins.close();
        ins.native_finalize();
        conn.native_commit();
    }

    static OciCursor cursor() {
        OciCursor c = new OciCursor(conn, BATCH, 0, false, "");
        c.initialize(0);
        assertFalse(c.open(conn), conn.errorText());
        return c;
    }

    static void parse(OciCursor c, String sql) {
        assertFalse(c.parse(b(sql), 0), sql + ": " + conn.errorText());
    }

    static void run(String sql) {
        OciCursor c = cursor();
        parse(c, sql);
        assertFalse(c.exec(), sql + ": " + conn.errorText());
        c.close();
        c.native_finalize();
    }

    static OciColumn column(int rows) {
        OciColumn col = new OciColumn(rows, "c");
        col.initialize(rows, 0);
        return col;
    }

    /** A query on `life` with both columns defined for BATCH rows. */
    static OciColumn[] query(OciCursor c) {
        parse(c, "SELECT k, s FROM life ORDER BY k");
        OciColumn[] cols = {column(BATCH), column(BATCH)};
        for (int i = 0; i < 2; i++) {
            cols[i].setPosition(i + 1);
            assertFalse(c.describe(cols[i]), conn.errorText());
            assertFalse(c.bindSelectItem(cols[i], BATCH), conn.errorText());
        }
        return cols;
    }

    static String string(OciCursor c, OciColumn col, int row) {
        byte[] buf = new byte[64];
        int n = c.getStringValue(col, row, buf);
        return n < 0 ? null : new String(buf, 0, n, StandardCharsets.UTF_8);
    }

    static void assertNpe(String message, org.junit.jupiter.api.function.Executable e) {
        NullPointerException t = assertThrows(NullPointerException.class, e);
        assertEquals(message, t.getMessage());
    }

    static int count() {
        OciCursor c = cursor();
        parse(c, "SELECT COUNT(*) FROM life");
        OciColumn n = column(1);
        n.setPosition(1);
        assertFalse(c.describe(n));
        assertFalse(c.bindSelectItem(n, 1));
        assertFalse(c.execAndFetch(1), conn.errorText());
        int v = Integer.parseInt(string(c, n, 0));
        c.close();
        c.native_finalize();
        n.native_finalize();
        return v;
    }

    @Test
    void defineColumnFinalizedBeforeItsCursorRefusesTheNextFetch() {
        OciCursor c = cursor();
        OciColumn[] cols = query(c);
        assertFalse(c.execAndFetch(BATCH), conn.errorText());
        assertEquals("row-0", string(c, cols[1], 0));
        cols[1].native_finalize();
        // Memory the freed column had is handed out again; a fetch into the
        // old buffers would overwrite it.
        OciColumn[] others = new OciColumn[50];
        for (int i = 0; i < others.length; i++) {
            others[i] = column(BATCH);
            others[i].setValueWithString(b("x".repeat(60)), false);
        }
        assertNpe("COLDATA is null", () -> c.arrayFetch(BATCH));
        assertNpe("COLDATA is null", () -> c.fetch());
        assertNpe("COLDATA is null", () -> c.execAndFetch(BATCH));
        assertNpe("COLDATA is null", () -> c.exec());
        for (OciColumn o : others) {
            // Their records were not written by a fetch.
            assertEquals(5, o.externalType());
            assertEquals(60, o.length());
            o.native_finalize();
        }
        // The column still alive reads what the last fetch delivered.
        assertEquals("0", string(c, cols[0], 0));
        // A new statement on the cursor no longer involves the finalized column.
        OciColumn[] again = query(c);
        assertFalse(c.execAndFetch(BATCH), conn.errorText());
        assertEquals("row-0", string(c, again[1], 0));
        assertFalse(c.arrayFetch(BATCH), conn.errorText());
        assertEquals("row-10", string(c, again[1], 0));
        assertFalse(c.close());
        c.native_finalize();
        cols[0].native_finalize();
        for (OciColumn col : again) col.native_finalize();
    }

    @Test
    void bindColumnFinalizedBeforeExecIsRefusedAndInsertsNothing() {
        int before = count();
        OciCursor c = cursor();
        parse(c, "INSERT INTO life VALUES (:1, :2)");
        OciColumn k = column(1), s = column(1);
        k.setValueWithInt(-1, false);
        s.setValueWithString(b("gone"), false);
        k.setPosition(1);
        s.setPosition(2);
        assertFalse(c.bindVariableByPosition(k));
        assertFalse(c.bindVariableByPosition(s));
        s.native_finalize();
        for (int i = 0; i < 50; i++) column(1).setValueWithString(b("y".repeat(40)), false);
        assertNpe("COLDATA is null", () -> c.exec());
        assertEquals(before, count());
        // Bound again with a live column, the statement runs.
        OciColumn s2 = column(1);
        s2.setValueWithString(b("back"), false);
        s2.setPosition(2);
        parse(c, "INSERT INTO life VALUES (:1, :2)");
        assertFalse(c.bindVariableByPosition(k));
        assertFalse(c.bindVariableByPosition(s2));
        assertFalse(c.exec(), conn.errorText());
        assertEquals(before + 1, count());
        run("DELETE FROM life WHERE k = -1");
        c.close();
        c.native_finalize();
        k.native_finalize();
        s2.native_finalize();
    }

    @Test
    void columnsAndCursorsFinalizedInEitherOrderAfterUse() {
        // The collector's orders: column first, cursor first, and a cursor
        // finalized without close while its columns live on.
        for (int order = 0; order < 3; order++) {
            OciCursor c = cursor();
            OciColumn[] cols = query(c);
            assertFalse(c.execAndFetch(BATCH), conn.errorText());
            if (order == 0) {
                for (OciColumn col : cols) col.native_finalize();
                c.close();
                c.native_finalize();
            } else if (order == 1) {
                c.native_finalize();
                assertEquals("row-0", string(cursorFor(cols), cols[1], 0));
                for (OciColumn col : cols) col.native_finalize();
            } else {
                c.native_finalize();
                assertNpe("CDA is null", () -> c.arrayFetch(BATCH));
                assertEquals(0, c.cursordata32);
                assertNotEquals(0, cols[0].coldata32);
                assertEquals(2, cols[1].position());
                for (OciColumn col : cols) col.native_finalize();
            }
        }
    }

    /** Another cursor, only to read a column's values through. */
    static OciCursor cursorFor(OciColumn[] cols) {
        OciCursor r = new OciCursor(conn, BATCH, 0, false, "");
        r.initialize(0);
        return r;
    }

    @Test
    void nestedCursorFinalizedBeforeTheOuterExecIsRefused() {
        OciCursor outer = cursor();
        OciCursor inner = cursor();
        parse(outer, "BEGIN OPEN :1 FOR SELECT k FROM life WHERE k < 3 ORDER BY k; END;");
        assertFalse(outer.bindCursorByPosition(inner, 1), conn.errorText());
        inner.native_finalize();
        for (int i = 0; i < 50; i++) cursor();
        assertNpe("Null Cursor", () -> outer.exec());
        outer.close();
        outer.native_finalize();
    }

    @Test
    void lobFinalizedWhileAColumnIsBoundWithItIsRefusedAndItsLocatorStaysValid() {
        run("CREATE TABLE life_lob (k INTEGER, b BLOB)");
        OciCursor c = cursor();
        parse(c, "INSERT INTO life_lob VALUES (1, :1)");
        OciLob lob = new OciLob();
        lob.initialize();
        assertFalse(lob.allocLob(conn));
        assertEquals(3, lob.writeLobBuf(conn, new byte[] {7, 8, 9}, 1, 3, 3, 0, 0, 0));
        OciColumn col = column(1);
        col.setPosition(1);
        col.setValueWithBlob(lob, false);
        assertFalse(c.bindVariableByPosition(col), conn.errorText());
        lob.native_finalize();
        // Memory the locator had would be handed out again.
        for (int i = 0; i < 50; i++) {
            OciLob other = new OciLob();
            other.initialize();
            assertFalse(other.allocLob(conn));
            other.native_finalize();
        }
        assertNpe("Lob is null", () -> c.exec());
        // Given a live LOB, the same column and statement run.
        OciLob again = new OciLob();
        again.initialize();
        assertFalse(again.allocLob(conn));
        assertEquals(2, again.writeLobBuf(conn, new byte[] {5, 6}, 1, 2, 2, 0, 0, 0));
        col.setValueWithBlob(again, false);
        assertFalse(c.exec(), conn.errorText());
        assertEquals(1, c.rowsprocessed);
        c.close();
        c.native_finalize();
        // The column finalized first, then the LOB it borrows from.
        col.native_finalize();
        again.native_finalize();
    }

    /** Errors a racing call may end with: the record's or a column's absence. */
    static final Set<String> REFUSALS = Set.of("CDA is null", "COLDATA is null");

    /**
     * Runs `fetcher` reading the cursor on one thread while `spoiler` runs on
     * this one once the fetcher has started, and returns what the fetcher
     * threw (null when it ran out of rows first).
     */
    static Throwable race(OciCursor c, OciColumn[] cols, Runnable spoiler) throws Exception {
        CountDownLatch started = new CountDownLatch(1);
        List<Throwable> thrown = new CopyOnWriteArrayList<>();
        AtomicBoolean stop = new AtomicBoolean();
        Thread t = new Thread(() -> {
            try {
                boolean end = c.execAndFetch(BATCH);
                started.countDown();
                while (!stop.get()) {
                    for (int r = 0; r < BATCH; r++) {
                        string(c, cols[0], r);
                        string(c, cols[1], r);
                    }
                    if (end) end = c.execAndFetch(BATCH);
                    else end = c.arrayFetch(BATCH);
                }
            } catch (Throwable e) {
                thrown.add(e);
            } finally {
                started.countDown();
            }
        });
        t.start();
        started.await();
        spoiler.run();
        // Calls after the spoiler are refused, which ends the thread; the
        // flag only stops one whose calls go on being accepted.
        t.join(60000);
        stop.set(true);
        t.join(10000);
        assertFalse(t.isAlive(), "the fetching thread hangs");
        return thrown.isEmpty() ? null : thrown.get(0);
    }

    @Test
    void fetchOnOneThreadWhileAnotherClosesAndFinalizesTheCursor() throws Exception {
        for (int i = 0; i < 150; i++) {
            OciCursor c = cursor();
            OciColumn[] cols = query(c);
            Throwable e = race(c, cols, () -> {
                c.close();
                c.native_finalize();
            });
            assertTrue(e instanceof NullPointerException && REFUSALS.contains(e.getMessage()),
                       "round " + i + ": " + e);
            for (OciColumn col : cols) col.native_finalize();
        }
    }

    @Test
    void fetchOnOneThreadWhileAnotherFinalizesAColumn() throws Exception {
        for (int i = 0; i < 150; i++) {
            OciCursor c = cursor();
            OciColumn[] cols = query(c);
            OciColumn victim = cols[i % 2];
            Throwable e = race(c, cols, victim::native_finalize);
            assertTrue(e instanceof NullPointerException && "COLDATA is null".equals(e.getMessage()),
                       "round " + i + ": " + e);
            c.close();
            c.native_finalize();
            cols[(i + 1) % 2].native_finalize();
        }
    }

    @Test
    void twoThreadsFetchingOneCursorBothRunToTheEnd() throws Exception {
        for (int i = 0; i < 20; i++) {
            OciCursor c = cursor();
            OciColumn[] cols = query(c);
            assertFalse(c.execAndFetch(BATCH), conn.errorText());
            List<Throwable> thrown = new CopyOnWriteArrayList<>();
            Runnable reader = () -> {
                try {
                    while (!c.arrayFetch(BATCH)) {
                        for (int r = 0; r < BATCH; r++) string(c, cols[1], r);
                    }
                } catch (Throwable e) {
                    thrown.add(e);
                }
            };
            Thread a = new Thread(reader), b2 = new Thread(reader);
            a.start();
            b2.start();
            a.join(60000);
            b2.join(60000);
            assertFalse(a.isAlive() || b2.isAlive());
            assertEquals(List.of(), thrown);
            assertEquals(1403, c.cdaerrorcode);
            c.close();
            c.native_finalize();
            for (OciColumn col : cols) col.native_finalize();
        }
    }
}
