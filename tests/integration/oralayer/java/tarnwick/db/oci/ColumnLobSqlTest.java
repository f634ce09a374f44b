// Column values and LOBs through real SQL: values set on columns and bound
// by the cursor reach the table, and CLOB/BLOB columns selected into column
// locators are read and written piecewise through OciLob, committed and read
// again; temporary LOBs are bound as values.
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class ColumnLobSqlTest {
    static final int ONE = 0, FIRST = 1, NEXT = 2, LAST = 3;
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

    static OciCursor cursor(String sql) {
        OciCursor c = new OciCursor(conn, 10, 0, false, sql);
        c.initialize(0);
        assertFalse(c.open(conn), conn.errorText());
        assertFalse(c.parse(b(sql), 0), sql + ": " + conn.errorText());
        return c;
    }

    static void done(OciCursor c) {
        assertFalse(c.close());
        c.native_finalize();
    }

    /** Runs a statement with the columns bound at positions 1, 2, ... */
    static void run(String sql, OciColumn... binds) {
        OciCursor c = cursor(sql);
        for (int i = 0; i < binds.length; i++) {
            binds[i].setPosition(i + 1);
            assertFalse(c.bindVariableByPosition(binds[i]), sql + ": " + conn.errorText());
        }
        assertFalse(c.exec(), sql + ": " + conn.errorText());
        done(c);
    }

    static OciColumn column(int rows) {
        OciColumn col = new OciColumn(rows, "c");
        col.initialize(rows, 0);
        return col;
    }

    /** Describes and defines select-list item pos; LOB items get a locator of their own. */
    static OciColumn define(OciCursor c, int pos, int rows) {
        OciColumn col = column(rows);
        col.setPosition(pos);
        assertFalse(c.describe(col), conn.errorText());
        if (c.isOCI8ILOBColumn(col)) col.allocLobLocator(conn, -999);
        assertFalse(c.bindSelectItem(col, rows), conn.errorText());
        return col;
    }

    static String string(OciCursor c, OciColumn col, int row) {
        byte[] buf = new byte[200];
        int n = c.getStringValue(col, row, buf);
        return n < 0 ? null : new String(buf, 0, n, StandardCharsets.UTF_8);
    }

    static OciLob lobFrom(OciColumn col) {
        OciLob lob = new OciLob();
        lob.initialize();
        assertFalse(lob.assignLobFromColumn(conn, col), conn.errorText());
        return lob;
    }

    static byte[] readBytes(OciLob lob, int pieceSize) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        byte[] piece = new byte[pieceSize];
        long offset = 1;
        for (long n; (n = lob.getLobBuf(conn, piece, offset, pieceSize, pieceSize, 0, 0)) > 0; offset += n) {
            all.write(piece, 0, (int) n);
        }
        return all.toByteArray();
    }

    static String readChars(OciLob lob, int pieceSize) {
        StringBuilder all = new StringBuilder();
        char[] piece = new char[pieceSize];
        long offset = 1;
        for (long n; (n = lob.getLobUCS2CharBuf(conn, piece, offset, pieceSize, 0, 1)) > 0; offset += n) {
            all.append(piece, 0, (int) n);
        }
        return all.toString();
    }

    static void free(OciColumn... cols) {
        for (OciColumn col : cols) {
            col.deallocLobLocator();
            col.native_finalize();
        }
    }

    @Test
    void boundValuesReachTheTable() {
        run("CREATE TABLE vals (k NUMBER(10), i NUMBER(10), f NUMBER, d NUMBER, s VARCHAR2(40),"
            + " r RAW(16), dt DATE)");
        OciColumn k = column(1), i = column(1), f = column(1), d = column(1), s = column(1),
                  r = column(1), dt = column(1);
        k.setValueWithInt(1, false);
        i.setValueWithInt(-42, false);
        f.setValueWithFloat(1.5f, false);
        d.setValueWithDouble(2.25, false);
        s.setValueWithString(b("a much longer text"), false);
        r.setValueWithBytes(new byte[] {0, 1, (byte) 0xff, 0x7f}, false, true);
        dt.setValueWithDate(20, 24, 2, 29, 14, 46, 60, false);  // 2024-02-29 13:45:59
        String insert = "INSERT INTO vals VALUES (:1, :2, :3, :4, :5, :6, :7)";
        run(insert, k, i, f, d, s, r, dt);
        // The same columns again: a shorter text after a longer one, and NULLs.
        k.setValueWithInt(2, false);
        s.setValueWithString(b("short"), false);
        i.setValueWithInt(7, true);
        f.setValueWithFloat(0, true);
        d.setValueWithDouble(0, true);
        r.setValueWithBytes(new byte[] {1}, true, true);
        dt.setValueWithDate(20, 0, 1, 1, 1, 1, 1, true);
        run(insert, k, i, f, d, s, r, dt);

        OciCursor c = cursor("SELECT i, f, d, s, r, dt FROM vals ORDER BY k");
        OciColumn[] cols = new OciColumn[6];
        for (int p = 0; p < 6; p++) cols[p] = define(c, p + 1, 2);
        assertFalse(c.execAndFetch(2), conn.errorText());
        assertEquals("-42", string(c, cols[0], 0));
        assertEquals("1.5", string(c, cols[1], 0));
        assertEquals("2.25", string(c, cols[2], 0));
        assertEquals("a much longer text", string(c, cols[3], 0));
        byte[] raw = new byte[16];
        assertEquals(4, c.getByteValue(cols[4], 0, raw));
        assertArrayEquals(new byte[] {0, 1, (byte) 0xff, 0x7f}, Arrays.copyOf(raw, 4));
        byte[] date = new byte[7];
        assertEquals(1, c.getDateValue(cols[5], 0, date));
        assertArrayEquals(new byte[] {120, 124, 2, 29, 14, 46, 60}, date);

        assertEquals("short", string(c, cols[3], 1));
        for (int p : new int[] {0, 1, 2, 4, 5}) assertEquals(-1, c.getIndicator(cols[p], 1), "column " + p);
        done(c);
        free(cols);
        free(k, i, f, d, s, r, dt);
    }

    @Test
    void lobColumnsAreWrittenInPiecesCommittedAndReadAgain() {
        run("CREATE TABLE docs (id NUMBER(10), body CLOB, img BLOB)");
        run("INSERT INTO docs VALUES (1, EMPTY_CLOB(), EMPTY_BLOB())");

        String[] parts = {"Ünïcödé text, ", "日本語のテキスト, ", "𝄞 and the end."};
        String text = String.join("", parts);
        byte[] image = new byte[9000];
        for (int n = 0; n < image.length; n++) image[n] = (byte) (n * 31);

        OciCursor c = cursor("SELECT body, img FROM docs WHERE id = 1");
        OciColumn body = define(c, 1, 1), img = define(c, 2, 1);
        assertEquals(112, body.internalType());
        assertEquals(113, img.externalType());
        assertFalse(c.execAndFetch(1), conn.errorText());
        OciLob clob = lobFrom(body), blob = lobFrom(img);
        assertEquals(0, clob.getLobLength(conn));
        int[] codes = {FIRST, NEXT, LAST};
        for (int p = 0; p < parts.length; p++) {
            char[] piece = parts[p].toCharArray();
            long r = clob.writeLobUCS2CharBuf(conn, piece, 1, piece.length, codes[p], 0, 1);
            assertEquals(codes[p] == LAST ? text.length() : -1, r, parts[p]);
        }
        for (int off = 0; off < image.length; off += 4000) {
            byte[] piece = Arrays.copyOfRange(image, off, Math.min(image.length, off + 4000));
            int code = off == 0 ? FIRST : off + 4000 >= image.length ? LAST : NEXT;
            long r = blob.writeLobBuf(conn, piece, 1, 0, piece.length, code, 0, 0);
            assertEquals(code == LAST ? piece.length : -1, r);
        }
        assertFalse(conn.native_commit(), conn.errorText());
        done(c);
        free(body, img);
        clob.native_finalize();
        blob.native_finalize();

        OciCursor again = cursor("SELECT body, img, LENGTH(img) FROM docs WHERE id = 1");
        body = define(again, 1, 1);
        img = define(again, 2, 1);
        OciColumn len = define(again, 3, 1);
        assertFalse(again.execAndFetch(1), conn.errorText());
        assertEquals("9000", string(again, len, 0));
        clob = lobFrom(body);
        blob = lobFrom(img);
        assertEquals(text.length(), clob.getLobLength(conn));
        assertEquals(text, clob.getLobUCS2Buf(conn, 1, text.length(), 0, 1));
        assertEquals(text, readChars(clob, 7));
        byte[] utf8 = new byte[200];
        int n = (int) clob.getLobBuf(conn, utf8, 1, 200, 200, 873, 1);
        assertEquals(text, new String(utf8, 0, n, StandardCharsets.UTF_8));
        assertEquals(9000, blob.getLobLength(conn));
        assertArrayEquals(image, readBytes(blob, 1024));
        done(again);
        free(body, img, len);
        clob.native_finalize();
        blob.native_finalize();
    }

    @Test
    void temporaryLobsAreBoundAsValues() {
        run("CREATE TABLE notes (id NUMBER(10), body CLOB, img BLOB)");
        OciLob text = new OciLob(), data = new OciLob();
        text.initialize();
        data.initialize();
        assertFalse(text.allocLob(conn));
        assertFalse(data.allocLob(conn));
        char[] chars = "Grüße – 日本".toCharArray();
        assertEquals(chars.length, text.writeLobUCS2CharBuf(conn, chars, 1, chars.length, ONE, 0, 1));
        assertEquals(3, data.writeLobBuf(conn, new byte[] {9, 0, 8}, 1, 3, 3, ONE, 0, 0));

        OciColumn id = column(1), body = column(1), img = column(1);
        id.setValueWithInt(1, false);
        body.setValueWithClob(text, false);
        img.setValueWithBlob(data, false);
        run("INSERT INTO notes VALUES (:1, :2, :3)", id, body, img);
        id.setValueWithInt(2, false);
        body.setValueWithLob(text, 112, true);
        img.setValueWithLob(data, 113, true);
        run("INSERT INTO notes VALUES (:1, :2, :3)", id, body, img);
        free(id);
        body.native_finalize();  // borrowed locators: the LOBs free them
        img.native_finalize();

        OciCursor c = cursor("SELECT body, img FROM notes ORDER BY id");
        OciColumn cb = define(c, 1, 1), ci = define(c, 2, 1);
        assertFalse(c.execAndFetch(1), conn.errorText());
        assertEquals(0, c.getIndicator(cb, 0));
        OciLob first = lobFrom(cb), firstData = lobFrom(ci);
        assertEquals(new String(chars), first.getLobUCS2Buf(conn, 1, 100, 0, 1));
        assertArrayEquals(new byte[] {9, 0, 8}, readBytes(firstData, 2));
        // The second row's LOBs are NULL; the LOBs taken from the first row keep its values.
        assertFalse(c.fetch(), conn.errorText());
        assertEquals(-1, c.getIndicator(cb, 0));
        assertEquals(-1, c.getIndicator(ci, 0));
        assertEquals(new String(chars), first.getLobUCS2Buf(conn, 1, 100, 0, 1));
        assertEquals(3, firstData.getLobLength(conn));
        done(c);
        free(cb, ci);
        first.native_finalize();
        firstData.native_finalize();
        text.native_finalize();
        data.native_finalize();
    }
}
