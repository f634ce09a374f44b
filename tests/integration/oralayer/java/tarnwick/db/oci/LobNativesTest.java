// The LOB natives of the Oracle bridge called from Java: BLOBs and CLOBs
// written and read in one piece and in pieces, in bytes and in UCS-2, a LOB
// handed over through a column, and the checks with their fixed messages.
// LOBs here are the OCI layer's temporary LOBs (a fresh locator).
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class LobNativesTest {
    static final int ONE = 0, FIRST = 1, NEXT = 2, LAST = 3;
    static final int UCS2 = 1000, DB_CHARSET = 873;
    // Non-ASCII text: Latin letters with marks, CJK, a symbol and one
    // character outside the BMP (two UTF-16 units).
    static final String TEXT = "Grüße aus Köln – 日本語テキスト ✓ 𝄞 end";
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

    static OciLob temporary() {
        OciLob lob = new OciLob();
        lob.initialize();
        assertNotEquals(0, lob.lobdata32);
        assertFalse(lob.allocLob(conn));
        return lob;
    }

    static OciLob blob(byte[] content) {
        OciLob lob = temporary();
        assertEquals(content.length, lob.writeLobBuf(conn, content, 1, content.length, content.length, ONE, 0, 0));
        return lob;
    }

    static void assertThrowsWith(Class<? extends Throwable> type, String message, Executable e) {
        Throwable t = assertThrows(type, e);
        assertEquals(message, t.getMessage());
    }

    static byte[] readAll(OciLob lob, int pieceSize) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        byte[] piece = new byte[pieceSize];
        long offset = 1;
        for (long n; (n = lob.getLobBuf(conn, piece, offset, pieceSize, pieceSize, 0, 0)) > 0; offset += n) {
            all.write(piece, 0, (int) n);
        }
        return all.toByteArray();
    }

    @Test
    void blobInOnePiece() {
        OciLob lob = temporary();
        assertEquals(0, lob.getLobLength(conn));
        byte[] data = new byte[40];
        for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 7 - 100);
        assertEquals(40, lob.writeLobBuf(conn, data, 1, 40, 40, ONE, 0, 0));
        assertEquals(40, lob.getLobLength(conn));
        assertEquals(0, lob.getLobCharSetId(conn));
        assertEquals(0, lob.getLobCharSetForm(conn));

        // Asking for more than there is returns what was read; the rest of the array stays.
        byte[] out = new byte[100];
        Arrays.fill(out, (byte) 7);
        assertEquals(40, lob.getLobBuf(conn, out, 1, 100, 100, 0, 0));
        assertArrayEquals(data, Arrays.copyOf(out, 40));
        for (int i = 40; i < 100; i++) assertEquals(7, out[i]);

        byte[] middle = new byte[10];
        assertEquals(10, lob.getLobBuf(conn, middle, 11, 10, 10, 0, 0));
        assertArrayEquals(Arrays.copyOfRange(data, 10, 20), middle);
        assertEquals(0, lob.getLobBuf(conn, middle, 41, 10, 10, 0, 0));

        // Overwrite 10 bytes in place: the result is the byte length.
        byte[] ten = b("0123456789");
        assertEquals(10, lob.writeLobBuf(conn, ten, 5, 10, 10, ONE, 0, 0));
        assertEquals(40, lob.getLobLength(conn));
        byte[] expected = data.clone();
        System.arraycopy(ten, 0, expected, 4, 10);
        assertArrayEquals(expected, readAll(lob, 16));
        lob.native_finalize();
    }

    @Test
    void blobWrittenAndReadInPieces() {
        OciLob lob = temporary();
        byte[] data = new byte[10000];
        for (int i = 0; i < data.length; i++) data[i] = (byte) (i % 251);
        int[][] pieces = {{FIRST, 0, 4096}, {NEXT, 4096, 4096}, {LAST, 8192, 1808}};
        for (int[] p : pieces) {
            byte[] chunk = Arrays.copyOfRange(data, p[1], p[1] + p[2]);
            lob.loberrcode = 12345;
            long r = lob.writeLobBuf(conn, chunk, 1 + p[1], 0, chunk.length, p[0], 0, 0);
            if (p[0] == LAST) {
                assertEquals(1808, r);
                assertEquals(12345, lob.loberrcode);  // success leaves the field alone
            } else {
                // OCI wants the next piece: reported as a failure, the field refreshed
                // from an error handle that holds no error.
                assertEquals(-1, r);
                assertEquals(0, lob.loberrcode);
            }
        }
        assertEquals(10000, lob.getLobLength(conn));
        assertArrayEquals(data, readAll(lob, 3000));
        lob.native_finalize();
    }

    @Test
    void clobInUcs2WithNonAsciiText() {
        OciLob lob = temporary();
        char[] chars = TEXT.toCharArray();
        // The charset ID given is replaced by UCS-2's.
        assertEquals(chars.length, lob.writeLobUCS2CharBuf(conn, chars, 1, chars.length, ONE, 31, 1));
        assertEquals(chars.length, lob.getLobLength(conn));
        assertEquals(DB_CHARSET, lob.getLobCharSetId(conn));
        assertEquals(1, lob.getLobCharSetForm(conn));

        assertEquals(TEXT.substring(0, 5), lob.getLobUCS2Buf(conn, 1, 5, 31, 1));
        assertEquals(TEXT.substring(16, 22), lob.getLobUCS2Buf(conn, 17, 6, DB_CHARSET, 1));
        assertEquals(TEXT, lob.getLobUCS2Buf(conn, 1, 1000, 0, 1));
        assertEquals("", lob.getLobUCS2Buf(conn, chars.length + 1, 5, 0, 1));

        char[] out = new char[chars.length + 5];
        Arrays.fill(out, 'x');
        assertEquals(chars.length, lob.getLobUCS2CharBuf(conn, out, 1, out.length, 0, 1));
        assertEquals(TEXT + "xxxxx", new String(out));
        char[] two = new char[2];
        assertEquals(2, lob.getLobUCS2CharBuf(conn, two, 7, 2, 0, 1));
        assertEquals(TEXT.substring(6, 8), new String(two));

        // In bytes, with the database character set, the CLOB is its UTF-8 text.
        byte[] utf8 = b(TEXT);
        byte[] bytes = new byte[utf8.length + 10];
        assertEquals(utf8.length, lob.getLobBuf(conn, bytes, 1, bytes.length, bytes.length, DB_CHARSET, 1));
        assertArrayEquals(utf8, Arrays.copyOf(bytes, utf8.length));
        lob.native_finalize();
    }

    @Test
    void clobWrittenInUcs2Pieces() {
        OciLob lob = temporary();
        String[] parts = {"Ünïcödé ", "日本語 ", "𝄞 end"};
        int[] codes = {FIRST, NEXT, LAST};
        int total = 0;
        for (int i = 0; i < parts.length; i++) {
            char[] c = parts[i].toCharArray();
            total += c.length;
            long r = lob.writeLobUCS2CharBuf(conn, c, 1, c.length, codes[i], 0, 1);
            // Until the last piece OCI wants more; the last reports the characters written in all.
            assertEquals(codes[i] == LAST ? total : -1, r, parts[i]);
        }
        String whole = String.join("", parts);
        assertEquals(whole.length(), lob.getLobLength(conn));
        assertEquals(whole, lob.getLobUCS2Buf(conn, 1, whole.length(), 0, 1));

        char[] patch = "ÆØ".toCharArray();
        assertEquals(2, lob.writeLobUCS2CharBuf(conn, patch, 3, 2, ONE, 0, 1));
        assertEquals("ÜnÆØödé 日", lob.getLobUCS2Buf(conn, 1, 9, 0, 1));
        lob.native_finalize();
    }

    @Test
    void lobReachesAnotherLobThroughAColumn() {
        OciLob source = blob(b("xyz"));
        OciColumn col = new OciColumn(1, "lob");
        col.initialize(1, 0);
        col.setValueWithBlob(source, false);
        OciLob copy = new OciLob();
        copy.initialize();
        assertFalse(copy.assignLobFromColumn(conn, col));
        byte[] out = new byte[8];
        assertEquals(3, copy.getLobBuf(conn, out, 1, 8, 8, 0, 0));
        assertEquals("xyz", new String(out, 0, 3, StandardCharsets.US_ASCII));

        // A NULL LOB value leaves the column without a locator.
        col.setValueWithBlob(source, true);
        assertThrowsWith(NullPointerException.class, "SOURCE COLUMN LOBLOCATOR is null",
                         () -> copy.assignLobFromColumn(conn, col));
        // A column's own locator is an empty LOB.
        col.allocLobLocator(conn, 113);
        assertFalse(copy.assignLobFromColumn(conn, col));
        assertEquals(0, copy.getLobLength(conn));
        col.deallocLobLocator();
        col.native_finalize();
        // The copy keeps its own locator after the column is gone.
        assertEquals(0, copy.getLobLength(conn));
        copy.native_finalize();
        assertEquals(3, source.getLobLength(conn));
        source.native_finalize();
    }

    @Test
    void offsetsAmountsAndLengthsBeyond32BitsOrTheArrayAreRefused() {
        OciLob lob = blob(b("0123456789"));
        OciLob clob = temporary();
        char[] text = "abcdefghij".toCharArray();
        assertEquals(10, clob.writeLobUCS2CharBuf(conn, text, 1, 10, ONE, 0, 1));
        long wrapsToOne = (1L << 32) + 1;
        byte[] out = new byte[10];
        char[] cout = new char[10];
        Object[][] cases = {
            {"getLobBuf: offset 4294967297 is outside 0 to 4294967295",
             (Executable) () -> lob.getLobBuf(conn, out, wrapsToOne, 10, 10, 0, 0)},
            {"getLobBuf: amount 4294967306 is outside 0 to 4294967295",
             (Executable) () -> lob.getLobBuf(conn, out, 1, (1L << 32) + 10, 10, 0, 0)},
            {"getLobBuf: buffer length -1 is outside 0 to 4294967295",
             (Executable) () -> lob.getLobBuf(conn, out, 1, 10, -1, 0, 0)},
            {"getLobBuf: buffer length 11 is larger than the array (10)",
             (Executable) () -> lob.getLobBuf(conn, out, 1, 10, 11, 0, 0)},
            {"writeLobBuf: offset 4294967297 is outside 0 to 4294967295",
             (Executable) () -> lob.writeLobBuf(conn, b("XX"), wrapsToOne, 2, 2, ONE, 0, 0)},
            {"writeLobBuf: offset -4294967295 is outside 0 to 4294967295",
             (Executable) () -> lob.writeLobBuf(conn, b("XX"), -(1L << 32) + 1, 2, 2, ONE, 0, 0)},
            {"writeLobBuf: amount 4294967298 is outside 0 to 4294967295",
             (Executable) () -> lob.writeLobBuf(conn, b("XX"), 1, (1L << 32) + 2, 2, ONE, 0, 0)},
            {"writeLobBuf: byte length 4294967298 is outside 0 to 4294967295",
             (Executable) () -> lob.writeLobBuf(conn, b("XX"), 1, 2, (1L << 32) + 2, ONE, 0, 0)},
            {"writeLobBuf: byte length 3 is larger than the array (2)",
             (Executable) () -> lob.writeLobBuf(conn, b("XX"), 1, 2, 3, ONE, 0, 0)},
            {"getLobUCS2Buf: offset 4294967297 is outside 0 to 4294967295",
             (Executable) () -> clob.getLobUCS2Buf(conn, wrapsToOne, 5, 0, 1)},
            {"getLobUCS2Buf: amount 4294967301 is outside 0 to 4294967295",
             (Executable) () -> clob.getLobUCS2Buf(conn, 1, (1L << 32) + 5, 0, 1)},
            {"getLobUCS2Buf: amount is larger than a String can hold",
             (Executable) () -> clob.getLobUCS2Buf(conn, 1, 1L << 31, 0, 1)},
            {"getLobUCS2CharBuf: offset 4294967297 is outside 0 to 4294967295",
             (Executable) () -> clob.getLobUCS2CharBuf(conn, cout, wrapsToOne, 10, 0, 1)},
            {"getLobUCS2CharBuf: amount 11 is larger than the array (10)",
             (Executable) () -> clob.getLobUCS2CharBuf(conn, cout, 1, 11, 0, 1)},
            {"writeLobUCS2CharBuf: offset 4294967297 is outside 0 to 4294967295",
             (Executable) () -> clob.writeLobUCS2CharBuf(conn, "XY".toCharArray(), wrapsToOne, 2, ONE, 0, 1)},
            {"writeLobUCS2CharBuf: amount 3 is larger than the array (2)",
             (Executable) () -> clob.writeLobUCS2CharBuf(conn, "XY".toCharArray(), 1, 3, ONE, 0, 1)},
        };
        for (Object[] k : cases) {
            assertThrowsWith(IllegalArgumentException.class, (String) k[0], (Executable) k[1]);
        }
        // Nothing was read into the arrays, and nothing was written anywhere.
        assertArrayEquals(new byte[10], out);
        assertArrayEquals(new char[10], cout);
        assertArrayEquals(b("0123456789"), readAll(lob, 4));
        assertEquals("abcdefghij", clob.getLobUCS2Buf(conn, 1, 20, 0, 1));
        lob.native_finalize();
        clob.native_finalize();
    }

    @Test
    void ociFailuresAreReportedThroughTheErrorField() {
        OciLob lob = blob(b("abc"));
        byte[] out = new byte[4];
        // Offsets start at 1: offset 0 is ORA-24801.
        assertEquals(-1, lob.getLobBuf(conn, out, 0, 4, 4, 0, 0));
        assertEquals(24801, lob.loberrcode);
        lob.loberrcode = 0;
        assertEquals(-1, lob.getLobUCS2CharBuf(conn, new char[4], 0, 4, 0, 1));
        assertEquals(24801, lob.loberrcode);
        lob.loberrcode = 0;
        assertEquals(-1, lob.writeLobBuf(conn, b("zz"), 0, 2, 2, ONE, 0, 0));
        assertEquals(24801, lob.loberrcode);
        lob.loberrcode = 0;
        assertEquals(-1, lob.writeLobUCS2CharBuf(conn, new char[2], 0, 2, ONE, 0, 1));
        assertEquals(24801, lob.loberrcode);
        // A next piece with no piecewise write begun.
        assertEquals(-1, lob.writeLobBuf(conn, b("zz"), 1, 2, 2, NEXT, 0, 0));
        assertEquals(1002, lob.loberrcode);
        // Only the String read throws for an OCI failure.
        lob.loberrcode = 0;
        assertThrowsWith(java.sql.SQLException.class, "Error Reading Lob in getLobUCS2Buf",
                         () -> lob.getLobUCS2Buf(conn, 0, 2, 0, 1));
        assertEquals(24801, lob.loberrcode);
        assertArrayEquals(b("abc"), readAll(lob, 2));
        lob.native_finalize();
    }

    @Test
    void lobWithoutALocator() {
        OciLob lob = new OciLob();
        lob.initialize();
        byte[] buf = new byte[4];
        char[] cbuf = new char[4];
        Object[][] cases = {
            {"getLobBuf:  lob->lobloc is null", (Executable) () -> lob.getLobBuf(conn, buf, 1, 4, 4, 0, 0)},
            {"writeLobBuf:  lob->lobloc is null", (Executable) () -> lob.writeLobBuf(conn, buf, 1, 4, 4, ONE, 0, 0)},
            {"getLobBuf:  lob->lobloc is null", (Executable) () -> lob.getLobUCS2Buf(conn, 1, 4, 0, 1)},
            {"getLobUCS2CharBuf:  lob->lobloc is null", (Executable) () -> lob.getLobUCS2CharBuf(conn, cbuf, 1, 4, 0, 1)},
            {"writeLobBuf:  lob->lobloc is null", (Executable) () -> lob.writeLobUCS2CharBuf(conn, cbuf, 1, 4, ONE, 0, 1)},
            // The locator is checked before the connection's record in the writes.
            {"writeLobBuf:  lob->lobloc is null", (Executable) () -> lob.writeLobBuf(new OciConnection(), buf, 1, 4, 4, ONE, 0, 0)},
            {"writeLobBuf:  lob->lobloc is null", (Executable) () -> lob.writeLobUCS2CharBuf(new OciConnection(), cbuf, 1, 4, ONE, 0, 1)},
        };
        for (Object[] k : cases) {
            assertThrowsWith(InternalError.class, (String) k[0], (Executable) k[1]);
        }
        // The length and character set calls leave the missing locator to OCI.
        assertEquals(-1, lob.getLobLength(conn));
        assertEquals(22275, lob.loberrcode);
        assertEquals(-1, lob.getLobCharSetId(conn));
        assertEquals(-1, lob.getLobCharSetForm(conn));
        lob.native_finalize();
    }

    @Test
    void argumentsAreCheckedInTheirOrder() {
        OciLob lob = blob(b("abc"));
        OciConnection noRecord = new OciConnection();
        OciColumn withoutLocator = new OciColumn(1, "c");
        withoutLocator.initialize(1, 0);
        OciColumn withLocator = new OciColumn(1, "l");
        withLocator.initialize(1, 0);
        withLocator.allocLobLocator(conn, 112);
        byte[] buf = new byte[4];
        char[] cbuf = new char[4];
        Executable[] withConn = {
            () -> lob.allocLob(null), () -> lob.assignLobFromColumn(null, withLocator),
            () -> lob.getLobLength(null), () -> lob.getLobCharSetId(null),
            () -> lob.getLobCharSetForm(null), () -> lob.getLobBuf(null, buf, 1, 4, 4, 0, 0),
            () -> lob.writeLobBuf(null, buf, 1, 4, 4, ONE, 0, 0),
            () -> lob.getLobUCS2Buf(null, 1, 4, 0, 1),
            () -> lob.getLobUCS2CharBuf(null, cbuf, 1, 4, 0, 1),
            () -> lob.writeLobUCS2CharBuf(null, cbuf, 1, 4, ONE, 0, 1)};
        for (Executable e : withConn) assertThrowsWith(NullPointerException.class, "CONN is null", e);
        Executable[] withoutLda = {
            () -> lob.allocLob(noRecord), () -> lob.assignLobFromColumn(noRecord, withLocator),
            () -> lob.getLobLength(noRecord), () -> lob.getLobCharSetId(noRecord),
            () -> lob.getLobCharSetForm(noRecord), () -> lob.getLobBuf(noRecord, buf, 1, 4, 4, 0, 0),
            () -> lob.writeLobBuf(noRecord, buf, 1, 4, 4, ONE, 0, 0),
            () -> lob.getLobUCS2Buf(noRecord, 1, 4, 0, 1),
            () -> lob.getLobUCS2CharBuf(noRecord, cbuf, 1, 4, 0, 1),
            () -> lob.writeLobUCS2CharBuf(noRecord, cbuf, 1, 4, ONE, 0, 1)};
        for (Executable e : withoutLda) assertThrowsWith(NullPointerException.class, "LDA is null", e);

        Object[][] arrays = {
            {"getLobBuf: GetByteArrayElements FAILED !", (Executable) () -> lob.getLobBuf(conn, null, 1, 4, 4, 0, 0)},
            {"writeLobBuf: GetByteArrayElements FAILED !", (Executable) () -> lob.writeLobBuf(conn, null, 1, 4, 4, ONE, 0, 0)},
            {"getLobUCS2CharBuf: GetByteArrayElements FAILED !", (Executable) () -> lob.getLobUCS2CharBuf(conn, null, 1, 4, 0, 1)},
            {"getLobUCS2CharBuf: GetByteArrayElements FAILED !", (Executable) () -> lob.writeLobUCS2CharBuf(conn, null, 1, 4, ONE, 0, 1)},
        };
        for (Object[] k : arrays) assertThrowsWith(InternalError.class, (String) k[0], (Executable) k[1]);

        assertThrowsWith(NullPointerException.class, "COL is null", () -> lob.assignLobFromColumn(conn, null));
        assertThrowsWith(NullPointerException.class, "COL is null",
                         () -> lob.assignLobFromColumn(conn, new OciColumn(1, "none")));
        assertThrowsWith(NullPointerException.class, "SOURCE COLUMN LOBLOCATOR is null",
                         () -> lob.assignLobFromColumn(conn, withoutLocator));
        // None of the refused calls changed the LOB.
        assertArrayEquals(b("abc"), readAll(lob, 8));
        withLocator.deallocLobLocator();
        withLocator.native_finalize();
        withoutLocator.native_finalize();
        lob.native_finalize();
    }

    @Test
    void lobWithoutARecordIsNeverUsed() {
        OciLob live = blob(b("live"));
        OciColumn withLocator = new OciColumn(1, "l");
        withLocator.initialize(1, 0);
        withLocator.allocLobLocator(conn, 113);
        byte[] buf = new byte[4];
        char[] cbuf = new char[4];
        for (int forged : new int[] {0, -7, Integer.MAX_VALUE, live.lobdata32 + 100000}) {
            OciLob lob = new OciLob();
            lob.lobdata32 = forged;
            Executable[] calls = {
                () -> lob.allocLob(conn), () -> lob.getLobLength(conn), () -> lob.getLobCharSetId(conn),
                () -> lob.getLobCharSetForm(conn), () -> lob.getLobBuf(conn, buf, 1, 4, 4, 0, 0),
                () -> lob.writeLobBuf(conn, buf, 1, 4, 4, ONE, 0, 0),
                () -> lob.getLobUCS2Buf(conn, 1, 4, 0, 1),
                () -> lob.getLobUCS2CharBuf(conn, cbuf, 1, 4, 0, 1),
                () -> lob.writeLobUCS2CharBuf(conn, cbuf, 1, 4, ONE, 0, 1)};
            for (Executable e : calls) assertThrowsWith(NullPointerException.class, "LOBDATA is null", e);
            assertThrowsWith(NullPointerException.class, "DEST LOBDATA is null",
                             () -> lob.assignLobFromColumn(conn, withLocator));
            lob.native_finalize();
            assertEquals(forged, lob.lobdata32);
        }
        assertEquals(4, live.getLobLength(conn));
        live.native_finalize();
        assertEquals(0, live.lobdata32);
        live.native_finalize();  // a second call does nothing
        assertThrowsWith(NullPointerException.class, "LOBDATA is null", () -> live.getLobLength(conn));
        withLocator.deallocLobLocator();
        withLocator.native_finalize();
    }
}
