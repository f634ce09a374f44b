// The cursor natives of the Oracle bridge running real SQL against a SQLite
// file through our OCI layer: defines and fetches of every mapped type, binds
// of every kind, batches, NULLs and truncation, LONG values in pieces both
// ways, a nested cursor, transactions, and the checks with their messages.
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class CursorNativesTest {
    static OciConnection conn;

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
    }

    /** A cursor that records what the stream callback answered. */
    static class RecordingCursor extends OciCursor {
        final List<Integer> answers = new ArrayList<>();

        RecordingCursor() {
            super(conn, 10, 0, false, "");
        }

        @Override
        public int getNextStreamBuffer(byte[] buf, int pos, int pieceLength, int streamType)
                throws IOException {
            int n = super.getNextStreamBuffer(buf, pos, pieceLength, streamType);
            answers.add(n);
            return n;
        }
    }

    static <T extends OciCursor> T opened(T c) {
        c.initialize(0);
        assertNotEquals(0, c.cursordata32);
        assertFalse(c.open(conn), conn.errorText());
        return c;
    }

    static OciCursor cursor() {
        return opened(new OciCursor(conn, 10, 0, false, ""));
    }

    static void parse(OciCursor c, String sql) {
        assertFalse(c.parse(b(sql), 0), sql + ": " + conn.errorText());
    }

    /** Runs a statement without binds on its own cursor. */
    static void run(String sql) {
        OciCursor c = cursor();
        parse(c, sql);
        assertFalse(c.exec(), sql + ": " + conn.errorText());
        assertFalse(c.close());
        c.native_finalize();
    }

    static OciColumn column(int rows) {
        OciColumn col = new OciColumn(rows, "c");
        col.initialize(rows, 0);
        return col;
    }

    /** Describes and defines the first n select-list items of a parsed query. */
    static OciColumn[] define(OciCursor c, int n, int rows) {
        OciColumn[] cols = new OciColumn[n];
        for (int i = 0; i < n; i++) {
            cols[i] = column(rows);
            cols[i].setPosition(i + 1);
            assertFalse(c.describe(cols[i]), conn.errorText());
            assertFalse(c.bindSelectItem(cols[i], rows), conn.errorText());
        }
        return cols;
    }

    static OciColumn bindAt(OciCursor c, int pos, OciColumn col) {
        col.setPosition(pos);
        assertFalse(c.bindVariableByPosition(col), conn.errorText());
        return col;
    }

    static String string(OciCursor c, OciColumn col, int row) {
        byte[] buf = new byte[200];
        int n = c.getStringValue(col, row, buf);
        return n < 0 ? null : new String(buf, 0, n, StandardCharsets.UTF_8);
    }

    static byte[] longValue(OciCursor c, OciColumn col, List<Integer> pieces) {
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        byte[] buf = new byte[16384];
        for (int n; (n = c.getLongByteValue(col, 0, buf)) > 0; ) {
            pieces.add(n);
            out.write(buf, 0, n);
        }
        return out.toByteArray();
    }

    static int count(String table) {
        OciCursor c = cursor();
        parse(c, "SELECT COUNT(*) FROM " + table);
        OciColumn[] cols = define(c, 1, 1);
        assertFalse(c.execAndFetch(1), conn.errorText());
        int n = Integer.parseInt(string(c, cols[0], 0));
        c.close();
        return n;
    }

    static void assertThrowsWith(Class<? extends Throwable> type, String message, Executable e) {
        Throwable t = assertThrows(type, e);
        assertEquals(message, t.getMessage());
    }

    static byte[] pattern(int n) {
        byte[] v = new byte[n];
        for (int i = 0; i < n; i++) v[i] = (byte) ('a' + i % 26);
        return v;
    }

    @Test
    void everyBindTypeInsertsAndEveryMappedTypeFetchesBack() {
        run("CREATE TABLE all_types (v VARCHAR2(20), ch CHAR(5), n NUMBER(10), d NUMBER(8,2),"
            + " f FLOAT, dt DATE, r RAW(16))");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO all_types VALUES (:1, :2, :3, :4, :5, :6, :7)");
        OciColumn v = column(1), ch = column(1), n = column(1), d = column(1), f = column(1),
                  dt = column(1), r = column(1);
        v.setValueWithString(b("hello"), false);
        ch.setValueWithString(b("ab"), false);
        // A NUMBER with precision and no scale binds as a 4-byte integer.
        n.setValueWithInt(1234567, false);
        n.setDbType(2);
        n.setPrecision(10);
        n.setScale(0);
        d.setValueWithDouble(12.25, false);
        f.setValueWithFloat(0.5f, false);
        dt.setValueWithDate(19, 92, 11, 30, 16, 18, 1, false);
        byte[] raw = {0, 1, 2, (byte) 0xfe, (byte) 0xff};
        r.setValueWithBytes(raw, false, true);
        OciColumn[] binds = {v, ch, n, d, f, dt, r};
        for (int i = 0; i < binds.length; i++) bindAt(ins, i + 1, binds[i]);
        assertFalse(ins.exec(), conn.errorText());
        assertEquals(1, ins.rowsprocessed);
        assertEquals(0, ins.cdaerrorcode);
        assertFalse(ins.close());

        OciCursor q = cursor();
        parse(q, "SELECT v, ch, n, d, f, dt, r FROM all_types");
        OciColumn[] cols = define(q, 7, 1);
        int[] internal = {1, 96, 2, 2, 2, 12, 23};
        int[] external = {5, 5, 5, 5, 5, 12, 23};
        String[] names = {"V", "CH", "N", "D", "F", "DT", "R"};
        for (int i = 0; i < 7; i++) {
            assertEquals(internal[i], cols[i].internalType(), names[i]);
            assertEquals(external[i], cols[i].externalType(), names[i]);
            byte[] name = new byte[10];
            assertEquals(names[i], new String(name, 0, cols[i].name(name), StandardCharsets.US_ASCII));
        }
        assertEquals(20, cols[0].length());
        assertEquals(10, cols[2].precision());
        assertEquals(2, cols[3].scale());
        assertFalse(q.execAndFetch(1), conn.errorText());
        assertEquals("hello", string(q, cols[0], 0));
        assertEquals("ab   ", string(q, cols[1], 0));
        assertEquals("1234567", string(q, cols[2], 0));
        assertEquals(12.25, Double.parseDouble(string(q, cols[3], 0)));
        assertEquals(0.5, Double.parseDouble(string(q, cols[4], 0)));
        byte[] date = new byte[7];
        assertEquals(1, q.getDateValue(cols[5], 0, date));
        assertArrayEquals(new byte[] {119, (byte) 192, 11, 30, 16, 18, 1}, date);
        byte[] bytes = new byte[16];
        assertEquals(5, q.getByteValue(cols[6], 0, bytes));
        assertArrayEquals(raw, Arrays.copyOf(bytes, 5));
        byte[] small = new byte[3];
        assertEquals(3, q.getByteValue(cols[6], 0, small));
        for (OciColumn col : cols) assertEquals(0, q.getIndicator(col, 0));
        assertFalse(q.isBlobColumn(cols[0]));
        assertEquals(-10, q.getLongDataLength(cols[0]));
        assertTrue(q.arrayFetch(1));  // end of the data
        assertEquals(1403, q.cdaerrorcode);
        assertFalse(q.close());
        q.native_finalize();
        assertEquals(0, q.cursordata32);
    }

    @Test
    void numberBindsAsIntegerOrDoubleByPrecisionAndScale() {
        run("CREATE TABLE numbers (x NUMBER)");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO numbers VALUES (:1)");
        OciColumn asDouble = column(1);
        asDouble.setValueWithDouble(2.75, false);
        asDouble.setDbType(2);
        asDouble.setPrecision(10);
        asDouble.setScale(2);
        bindAt(ins, 1, asDouble);
        assertFalse(ins.exec(), conn.errorText());
        OciColumn noPrecision = column(1);
        noPrecision.setValueWithDouble(-8.5, false);
        noPrecision.setDbType(2);
        bindAt(ins, 1, noPrecision);
        assertFalse(ins.exec(), conn.errorText());
        OciColumn asInt = column(1);
        asInt.setValueWithInt(-42, false);
        bindAt(ins, 1, asInt);
        assertFalse(ins.exec(), conn.errorText());
        ins.close();

        OciCursor q = cursor();
        parse(q, "SELECT x FROM numbers ORDER BY x");
        OciColumn[] cols = define(q, 1, 5);
        // Three rows: the end of the data counts as success here.
        assertFalse(q.execAndFetch(5), conn.errorText());
        assertEquals(3, q.rowsprocessed);
        assertEquals(-42.0, Double.parseDouble(string(q, cols[0], 0)));
        assertEquals(-8.5, Double.parseDouble(string(q, cols[0], 1)));
        assertEquals(2.75, Double.parseDouble(string(q, cols[0], 2)));
        q.close();
    }

    @Test
    void rebindingOneRowAtATimeInsertsManyRows() {
        // A bind passes row 0 of the column: a column of five rows binds its
        // first, and rows are inserted by setting and binding again.
        run("CREATE TABLE many (k INTEGER, s VARCHAR2(30))");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO many VALUES (:1, :2)");
        OciColumn k = column(5), s = column(5);
        for (int i = 0; i < 25; i++) {
            k.setValueWithInt(i, false);
            s.setValueWithString(b("row " + i + "x".repeat(i % 7)), i % 5 == 4);
            bindAt(ins, 1, k);
            bindAt(ins, 2, s);
            assertFalse(ins.exec(), conn.errorText());
        }
        ins.close();
        assertEquals(25, count("many"));
    }

    @Test
    void fetchesOneRowManyRowsAndAShortLastBatch() {
        run("CREATE TABLE batch (k INTEGER, s VARCHAR2(10))");
        run("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24)"
            + " INSERT INTO batch SELECT i, 'v' || i FROM n");
        OciCursor q = cursor();
        parse(q, "SELECT k, s FROM batch ORDER BY k");
        OciColumn[] cols = define(q, 2, 10);
        assertFalse(q.execAndFetch(10), conn.errorText());
        assertEquals(10, q.rowsprocessed);
        assertEquals("9", string(q, cols[0], 9));
        assertFalse(q.arrayFetch(10));
        assertEquals(20, q.rowsprocessed);
        assertEquals("v10", string(q, cols[1], 0));
        // Five rows are left: they arrive with the end of the data.
        assertTrue(q.arrayFetch(10));
        assertEquals(25, q.rowsprocessed);
        assertEquals(1403, q.cdaerrorcode);
        assertEquals("v24", string(q, cols[1], 4));
        assertTrue(q.arrayFetch(10));
        q.close();

        // One row at a time, on the same record opened again.
        assertFalse(q.open(conn));
        parse(q, "SELECT s FROM batch WHERE k < 2 ORDER BY k");
        OciColumn[] one = define(q, 1, 1);
        // A query's execute of one iteration brings its first row.
        assertFalse(q.exec(), conn.errorText());
        assertEquals("v0", string(q, one[0], 0));
        assertFalse(q.fetch());
        assertEquals("v1", string(q, one[0], 0));
        assertTrue(q.fetch());
        q.close();

        // An empty result is not a failure of execAndFetch.
        OciCursor empty = cursor();
        parse(empty, "SELECT k FROM batch WHERE k < 0");
        define(empty, 1, 10);
        assertFalse(empty.execAndFetch(10), conn.errorText());
        assertEquals(0, empty.rowsprocessed);
        empty.close();
    }

    @Test
    void nullsAndTruncationHaveTheirIndicatorsAndReturnCodes() {
        run("CREATE TABLE nulls (k INTEGER, s VARCHAR2(2), r RAW(4))");
        run("INSERT INTO nulls VALUES (1, NULL, NULL)");
        // The layer keeps what is given: ten characters in a VARCHAR2(2),
        // fetched into a buffer of 3 x 2 + 1 bytes.
        run("INSERT INTO nulls VALUES (2, 'abcdefghij', NULL)");
        OciCursor q = cursor();
        parse(q, "SELECT s, r FROM nulls ORDER BY k");
        OciColumn[] cols = define(q, 2, 2);
        // The truncated row makes the fetch report success with information.
        assertTrue(q.execAndFetch(2));
        assertEquals(1406, q.cdaerrorcode);
        byte[] untouched = {9, 9};
        assertEquals(-1, q.getStringValue(cols[0], 0, untouched));
        assertArrayEquals(new byte[] {9, 9}, untouched);
        assertEquals(-1, q.getIndicator(cols[0], 0));
        assertEquals(1405, q.getReturnCode(cols[0], 0));
        assertEquals(0, q.getByteValue(cols[1], 0, new byte[4]));
        assertEquals(0, q.getIntegerValue(cols[1], 0));
        assertEquals(0.0, q.getDoubleValue(cols[1], 0));
        assertEquals("abcdef", string(q, cols[0], 1));
        assertEquals(1406, q.getReturnCode(cols[0], 1));
        assertEquals(10, q.getIndicator(cols[0], 1));
        assertThrowsWith(NullPointerException.class, "Null array",
                         () -> q.getStringValue(cols[0], 1, new byte[5]));
        q.close();
    }

    @Test
    void longOfTenThousandBytesIsReadInPiecesOfTheCursorsPieceSize() {
        run("CREATE TABLE longs (k INTEGER, l LONG)");
        byte[] value = pattern(10000);
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO longs VALUES (:1, :2)");
        for (int k = 1; k <= 2; k++) {
            OciColumn key = column(1);
            key.setValueWithInt(k, false);
            bindAt(ins, 1, key);
            OciColumn l = column(1);
            l.input_stream_type = OciCursor.ASCII_STREAM;
            l.setValueWithStream(value.length, 4096, OciCursor.ASCII_STREAM, false);
            ins.setStream(2, new ByteArrayInputStream(value));
            bindAt(ins, 2, l);
            assertFalse(ins.exec(), conn.errorText());
        }
        ins.close();

        OciCursor q = cursor();
        q.selPieceLength = 4096;
        parse(q, "SELECT k, l FROM longs ORDER BY k");
        OciColumn[] cols = define(q, 2, 1);
        assertTrue(q.isBlobColumn(cols[1]));
        assertEquals(8, cols[1].internalType());
        // A LONG column switches the cursor to one row a fetch.
        assertFalse(q.execAndFetch(50), conn.errorText());
        assertEquals("1", string(q, cols[0], 0));
        assertEquals(10000, q.getLongDataLength(cols[1]));
        List<Integer> pieces = new ArrayList<>();
        assertArrayEquals(value, longValue(q, cols[1], pieces));
        assertEquals(List.of(4096, 4096, 1808), pieces);
        assertEquals(0, q.getLongDataLength(cols[1]));

        // The second row with a larger piece size: buffers pooled for the
        // first row are too small and must not be handed to OCI.
        q.selPieceLength = 8192;
        assertFalse(q.arrayFetch(1));
        assertEquals("2", string(q, cols[0], 0));
        pieces.clear();
        assertArrayEquals(value, longValue(q, cols[1], pieces));
        assertEquals(List.of(8192, 1808), pieces);
        assertTrue(q.arrayFetch(1));
        q.close();
    }

    @Test
    void longPieceLargerThanTheCallersArrayIsConsumedWithInternalError() {
        run("CREATE TABLE long_small (l LONG)");
        run("INSERT INTO long_small VALUES ('" + "z".repeat(300) + "')");
        OciCursor q = cursor();
        q.selPieceLength = 256;
        parse(q, "SELECT l FROM long_small");
        OciColumn[] cols = define(q, 1, 1);
        assertFalse(q.execAndFetch(1), conn.errorText());
        assertThrowsWith(InternalError.class,
                         " in getLongByteValue: data buffer larger than passed in buffer",
                         () -> q.getLongByteValue(cols[0], 0, new byte[100]));
        byte[] buf = new byte[256];
        assertEquals(44, q.getLongStringValue(cols[0], 0, buf));
        assertEquals(0, q.getLongStringValue(cols[0], 0, buf));
        q.close();

        OciCursor zero = cursor();
        parse(zero, "SELECT l FROM long_small");
        define(zero, 1, 1);
        zero.selPieceLength = 0;
        assertThrowsWith(IllegalArgumentException.class, "LONG piece size 0 is not positive",
                         () -> zero.execAndFetch(1));
        zero.close();
    }

    @Test
    void streamOfExactlyOnePieceSendsAFullPieceThenAnEmptyLastOne() {
        run("CREATE TABLE long_raw (r LONG RAW)");
        RecordingCursor ins = opened(new RecordingCursor());
        parse(ins, "INSERT INTO long_raw VALUES (:1)");
        byte[] value = pattern(4096);
        value[7] = 0;  // binary data keeps its zero bytes
        OciColumn col = column(1);
        col.input_stream_type = OciCursor.BINARY_STREAM;
        col.setValueWithStream(value.length, 4096, OciCursor.BINARY_STREAM, false);
        ins.setStream(1, new ByteArrayInputStream(value));
        bindAt(ins, 1, col);
        bindAt(ins, 1, col);  // bound again before the execute: one value still
        assertFalse(ins.exec(), conn.errorText());
        assertEquals(List.of(4096, 0), ins.answers);
        ins.close();

        OciCursor q = cursor();
        parse(q, "SELECT r FROM long_raw");
        OciColumn[] cols = define(q, 1, 1);
        assertEquals(24, cols[0].internalType());
        assertFalse(q.execAndFetch(1), conn.errorText());
        List<Integer> pieces = new ArrayList<>();
        assertArrayEquals(value, longValue(q, cols[0], pieces));
        assertEquals(List.of(4096), pieces);
        q.close();
    }

    @Test
    void streamBoundOnOneThreadIsExecutedOnAnother() throws Exception {
        run("CREATE TABLE long_threads (l LONG)");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO long_threads VALUES (:1)");
        OciColumn col = column(1);
        col.setValueWithStream(5000, 1000, OciCursor.ASCII_STREAM, false);
        ins.setStream(1, new ByteArrayInputStream(pattern(5000)));
        Thread binder = new Thread(() -> bindAt(ins, 1, col));
        binder.start();
        binder.join();
        // The callback calls Java through this thread's environment.
        assertFalse(ins.exec(), conn.errorText());
        ins.close();
        OciCursor q = cursor();
        parse(q, "SELECT l FROM long_threads");
        OciColumn[] cols = define(q, 1, 1);
        assertFalse(q.execAndFetch(1), conn.errorText());
        assertEquals(5000, q.getLongDataLength(cols[0]));
        q.close();
    }

    @Test
    void sizeSetAfterTheValueNeverSendsBytesPastTheBuffer() {
        run("CREATE TABLE sized (s VARCHAR2(200))");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO sized VALUES (:1)");
        OciColumn col = column(1);
        col.setValueWithString(b("ab"), false);
        col.setLength(150);  // 151 bytes bound from a buffer made for 2
        bindAt(ins, 1, col);
        assertFalse(ins.exec(), conn.errorText());
        ins.close();
        assertEquals(1, count("sized"));
    }

    @Test
    void longRawBoundInOnePieceReadsBackWithItsZeroBytes() {
        run("CREATE TABLE long_raw_plain (k INTEGER, r LONG RAW)");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO long_raw_plain VALUES (1, :1)");
        byte[] value = {0, 1, 0, 2, (byte) 0x80, 0};
        OciColumn col = column(1);
        col.setValueWithBytes(value, false, false);
        assertEquals(24, col.externalType());
        bindAt(ins, 1, col);
        assertFalse(ins.exec(), conn.errorText());
        ins.close();
        OciCursor q = cursor();
        parse(q, "SELECT r FROM long_raw_plain");
        OciColumn[] cols = define(q, 1, 1);
        assertFalse(q.execAndFetch(1), conn.errorText());
        assertEquals(6, q.getLongDataLength(cols[0]));
        assertArrayEquals(value, longValue(q, cols[0], new ArrayList<>()));
        q.close();
    }

    @Test
    void streamThatThrowsFailsTheExecuteAndTheExceptionReachesTheCaller() {
        run("CREATE TABLE long_fail (l LONG)");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO long_fail VALUES (:1)");
        OciColumn col = column(1);
        col.setValueWithStream(100, 64, OciCursor.ASCII_STREAM, false);
        ins.setStream(1, new InputStream() {
            @Override
            public int read() throws IOException {
                throw new IOException("stream broke");
            }
        });
        bindAt(ins, 1, col);
        IOException e = assertThrows(IOException.class, ins::exec);
        assertEquals("stream broke", e.getMessage());
        assertEquals(24343, ins.cdaerrorcode);
        // Nothing was inserted, and the cursor executes again.
        ins.setStream(1, new ByteArrayInputStream(b("after")));
        bindAt(ins, 1, col);
        assertFalse(ins.exec(), conn.errorText());
        ins.close();
        assertEquals(1, count("long_fail"));
    }

    @Test
    void nestedCursorIsOpenedByTheStatementAndFetched() {
        run("CREATE TABLE nest (k INTEGER, s VARCHAR2(10))");
        run("INSERT INTO nest VALUES (1, 'one'), (2, 'two'), (3, 'three')");
        OciCursor outer = cursor();
        OciCursor inner = cursor();
        parse(outer, "BEGIN OPEN :c FOR SELECT s FROM nest WHERE k >= :2 ORDER BY k; END;");
        assertFalse(outer.bindCursorByPosition(inner, 1), conn.errorText());
        OciColumn from = column(1);
        from.setValueWithInt(2, false);
        bindAt(outer, 2, from);
        assertFalse(outer.exec(), conn.errorText());
        OciColumn[] cols = define(inner, 1, 5);
        assertTrue(inner.arrayFetch(5));
        assertEquals(2, inner.rowsprocessed);
        assertEquals("two", string(inner, cols[0], 0));
        assertEquals("three", string(inner, cols[0], 1));
        inner.close();
        outer.close();
    }

    @Test
    void rollbackLeavesNothingBehindAndAutoCommitKeepsTheRow() {
        run("CREATE TABLE tx (k INTEGER)");
        OciCursor ins = cursor();
        parse(ins, "INSERT INTO tx VALUES (7)");
        assertFalse(ins.exec(), conn.errorText());
        assertFalse(ins.exec(), conn.errorText());
        assertEquals(2, count("tx"));
        assertFalse(conn.native_rollback());
        assertEquals(0, count("tx"));

        assertFalse(conn.native_autoCommitOn());
        assertFalse(ins.exec(), conn.errorText());
        assertFalse(conn.native_autoCommitOff());
        assertFalse(conn.native_rollback());
        assertEquals(1, count("tx"));
        ins.close();
    }

    @Test
    void failuresAreReportedThroughTheResultAndTheErrorFields() {
        OciCursor c = cursor();
        assertTrue(c.parse(b("SELECT nope FROM no_such_table"), 0));
        assertEquals(942, c.cdaerrorcode);
        assertEquals(0, c.parsererroffset);
        parse(c, "SELECT 1");
        assertFalse(c.close());
        // A closed cursor has no statement: its calls fail without throwing.
        assertTrue(c.exec());
        assertTrue(c.fetch());
        assertFalse(c.open(conn));
        parse(c, "INSERT INTO no_such_table VALUES (1)");
        assertTrue(c.exec());
        assertEquals(942, c.cdaerrorcode);
        assertFalse(c.cancel());
        c.close();
    }

    @Test
    void rowsOutsideTheColumnAndOversizedFetchesAreRefused() {
        run("CREATE TABLE bounds (s VARCHAR2(5))");
        run("INSERT INTO bounds VALUES ('a'), ('b'), ('c')");
        OciCursor q = cursor();
        parse(q, "SELECT s FROM bounds");
        OciColumn[] cols = define(q, 1, 2);
        OciColumn col = cols[0];
        assertThrows(IndexOutOfBoundsException.class, () -> q.execAndFetch(3));
        assertFalse(q.execAndFetch(2), conn.errorText());
        byte[] buf = new byte[8];
        List<Executable> reads = List.of(
            () -> q.getStringValue(col, 2, buf), () -> q.getByteValue(col, -1, buf),
            () -> q.getDateValue(col, 2, buf), () -> q.getIntegerValue(col, 2),
            () -> q.getDoubleValue(col, Integer.MIN_VALUE), () -> q.getIndicator(col, 1000000),
            () -> q.getReturnCode(col, 2));
        for (Executable e : reads) {
            Throwable t = assertThrows(IndexOutOfBoundsException.class, e);
            assertTrue(t.getMessage().contains("2 rows"), t.getMessage());
        }
        assertThrows(IndexOutOfBoundsException.class, () -> q.arrayFetch(3));
        assertThrows(IndexOutOfBoundsException.class, () -> q.arrayFetch(-1));
        assertThrowsWith(IllegalArgumentException.class,
                         "select-list buffers of -1 rows cannot be made",
                         () -> q.bindSelectItem(column(1), -1));
        assertEquals("b", string(q, col, 1));
        assertTrue(q.arrayFetch(2));
        assertEquals("c", string(q, col, 0));
        q.close();
    }

    @Test
    void argumentChecksThrowTheirFixedMessages() {
        OciCursor c = cursor();
        OciColumn col = column(1);
        OciColumn noRecord = new OciColumn(1, "x");
        OciCursor unopened = new OciCursor(conn, 1, 0, false, "");
        OciConnection unbound = new OciConnection();
        byte[] buf = new byte[4];
        Object[][] cases = {
            {"result buffer is null", (Executable) () -> c.parse(null, 0)},
            {"COL is null", (Executable) () -> c.describe(null)},
            {"COL is null", (Executable) () -> c.bindSelectItem(null, 1)},
            {"COL is null", (Executable) () -> c.bindVariableByPosition(null)},
            {"COL is null", (Executable) () -> c.isBlobColumn(null)},
            {"COL is null", (Executable) () -> c.getIndicator(null, 0)},
            {"COLDATA is null", (Executable) () -> c.getIndicator(noRecord, 0)},
            {"COLDATA is null", (Executable) () -> c.describe(noRecord)},
            {"CONN is null", (Executable) () -> c.open(null)},
            {"LDA is null", (Executable) () -> c.open(unbound)},
            {"Null Cursor", (Executable) () -> c.bindCursorByPosition(null, 1)},
            {"Null Cursor", (Executable) () -> c.bindCursorByPosition(unopened, 1)},
            {"CDA is null", (Executable) () -> unopened.open(conn)},
            {"CDA is null", (Executable) unopened::exec},
            {"CDA is null", (Executable) () -> unopened.arrayFetch(1)},
            {"CDA is null", (Executable) () -> unopened.getIndicator(col, 0)},
            {"result buffer is null", (Executable) () -> c.getStringValue(col, 0, null)},
            {"result buffer is null", (Executable) () -> unopened.getLongByteValue(col, 0, null)},
            {"The functionality of oopt does not exist in OCI8", (Executable) () -> c.oopt(0)},
        };
        for (Object[] k : cases) {
            assertThrowsWith(NullPointerException.class, (String) k[0], (Executable) k[1]);
        }
        assertThrowsWith(NullPointerException.class, "COL is null", () -> c.getLongDataLength(null));
        assertEquals(0, c.getLongByteValue(col, 0, buf));
        c.close();
    }

    @Test
    void traceShowsStatementPiecesAndPoolAtWork() throws Exception {
        // The probe writes to the same database: end this JVM's transaction.
        assertFalse(conn.native_commit());
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> cmd = new ArrayList<>(List.of(java, "-Xcheck:jni", "-cp",
                System.getProperty("tarnwick.test.classpath")));
        for (String p : new String[] {"tarnwick.oci.lib", "tarnwick.oci.db", "tarnwick.oci.user",
                                      "tarnwick.oci.password"}) {
            cmd.add("-D" + p + "=" + System.getProperty(p));
        }
        cmd.add("tarnwick.db.oci.CursorProbe");
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        Thread reader = new Thread(() -> {
            try (InputStream in = p.getInputStream()) {
                in.transferTo(out);
            } catch (IOException ignored) {
                // the process ended
            }
        });
        reader.start();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "probe timed out");
        reader.join();
        String text = out.toString(StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), text);
        assertFalse(text.contains("WARNING"), text);
        String[] expected = {
            "RESULT early=java.lang.InternalError: OciConnection.native_initialize has not run\n",
            "RESULT login=false\n", "RESULT create=false\n", "RESULT insert=false\n",
            "RESULT fetch=false\n", "RESULT piece1=256\n", "RESULT piece2=44\n",
            "    sqlstr (20 bytes)\n", "*** ICBFP ***, *piecep=OCI_FIRST_PIECE\n",
            "*** ICBFP ***, *piecep=OCI_NEXT_PIECE\n", "    stream chunk (256 bytes)\n",
            "    stream chunk (0 bytes)\n", "BufPool:getbuf: bufPoolSP = 0, return new char buf\n",
            " ----  we read back piece 0 of length 256 as data: '",
            "*** OciCursor getLongByteValue ***\n", "    getLongByteValue data (44 bytes)\n",
            "BufPool:releaseBuf: bufPoolSP = 0, push char buf onto stack and add one\n",
        };
        for (String line : expected) assertTrue(text.contains(line), line + " in:\n" + text);
    }
}
