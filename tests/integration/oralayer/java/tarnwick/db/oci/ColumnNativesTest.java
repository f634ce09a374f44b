// The column natives of the Oracle bridge called from Java: the describe
// fields, the values set for binding (seen through the length and types they
// leave), the LOB locator, and the checks with their fixed messages.
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.function.Consumer;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class ColumnNativesTest {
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

    static OciColumn column(int rows, int minBindSize) {
        OciColumn c = new OciColumn(rows, "c");
        c.initialize(rows, minBindSize);
        assertNotEquals(0, c.coldata32);
        return c;
    }

    static void assertThrowsWith(Class<? extends Throwable> type, String message, Executable e) {
        Throwable t = assertThrows(type, e);
        assertEquals(message, t.getMessage());
    }

    static void assertTypes(OciColumn c, int internal, int external) {
        assertEquals(internal, c.internalType());
        assertEquals(external, c.externalType());
    }

    @Test
    void freshColumnReportsItsInitialFields() {
        OciColumn c = column(5, 0);
        assertEquals(-1, c.position());
        assertEquals(0, c.length());
        assertTypes(c, -1, 0);
        assertEquals(0, c.actualExternalType());
        assertEquals(0, c.name(new byte[10]));
        assertFalse(c.nullAllowed());
        c.native_finalize();
    }

    @Test
    void describeFieldsReadBackAndDeriveTheExternalType() {
        OciColumn c = column(1, 0);
        c.setPosition(3);
        c.setLength(22);
        c.setNullOK(1);
        c.setDbType(2);
        c.setPrecision(10);
        c.setScale(0);
        assertEquals(3, c.position());
        assertEquals(22, c.length());
        assertTrue(c.nullAllowed());
        assertEquals(10, c.precision());
        assertEquals(0, c.scale());
        assertTypes(c, 2, 3);
        c.setScale(2);
        assertEquals(4, c.externalType());
        assertEquals(4, c.actualExternalType());
        c.setPrecision(0);
        c.setScale(0);
        assertEquals(4, c.externalType());
        // The 16-bit fields keep the low 16 bits, sign-extended on the way back.
        c.setDbType(0x10071);
        assertEquals(0x71, c.internalType());
        c.setScale(0xFFFF);
        assertEquals(-1, c.scale());
        c.setNullOK(0x10000);
        assertFalse(c.nullAllowed());
        // A type set by a value setter wins over the derived one.
        c.setDbType(2);
        c.setValueWithInt(1, false);
        c.setDbType(1);
        assertEquals(3, c.externalType());
        assertEquals(5, c.actualExternalType());
        c.native_finalize();
    }

    @Test
    void nameIsCutAt128BytesAndCopiedToTheRoomGiven() {
        OciColumn c = column(1, 0);
        byte[] given = new byte[200];
        for (int i = 0; i < given.length; i++) given[i] = (byte) ('A' + i % 26);
        c.setName(given);
        byte[] five = new byte[5];
        assertEquals(5, c.name(five));
        assertArrayEquals(Arrays.copyOf(given, 5), five);
        byte[] wide = new byte[300];
        Arrays.fill(wide, (byte) 9);
        assertEquals(128, c.name(wide));
        assertArrayEquals(Arrays.copyOf(given, 128), Arrays.copyOf(wide, 128));
        assertEquals(9, wide[128]);  // nothing written behind the name

        c.setName(b("ÉTÉ"));
        byte[] out = new byte[10];
        int n = c.name(out);
        assertEquals("ÉTÉ", new String(out, 0, n, StandardCharsets.UTF_8));
        c.setName(new byte[0]);
        assertEquals(0, c.name(out));
        c.native_finalize();
    }

    @Test
    void eachValueSetterSetsItsTypesAndLength() {
        OciLob lob = new OciLob();
        lob.initialize();
        assertFalse(lob.allocLob(conn));
        // setter, internal type, external type, length afterwards (-1: unchanged)
        Map<String, Object[]> cases = new LinkedHashMap<>();
        cases.put("int", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithInt(7, false), 3, 3, -1});
        cases.put("float", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithFloat(1.5f, false), 4, 4, -1});
        cases.put("double", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithDouble(2.5, true), 4, 4, -1});
        cases.put("string below the minimum", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithString(b("abc"), false), 5, 5, 32});
        cases.put("string above the minimum", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithString(new byte[40], false), 5, 5, 40});
        cases.put("raw bytes", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithBytes(new byte[16], false, true), 23, 23, 16});
        cases.put("long raw bytes", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithBytes(new byte[3], false, false), 24, 24, 3});
        cases.put("ascii stream", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithStream(10000, 4096, OciCursor.ASCII_STREAM, false), 8, 8, 10000});
        cases.put("unicode stream", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithStream(10, 4, OciCursor.UNICODE_STREAM, false), 8, 8, 10});
        cases.put("binary stream", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithStream(11, 4, OciCursor.BINARY_STREAM, true), 24, 24, 11});
        cases.put("character stream", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithStream(12, 4, OciCursor.CHARACTER_STREAM, false), 8, 8, 12});
        cases.put("date", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithDate(19, 99, 12, 31, 24, 60, 60, false), 12, 12, 7});
        cases.put("lob with its type", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithLob(lob, 112, false), 112, 112, -1});
        cases.put("blob", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithBlob(lob, false), 113, 113, -1});
        cases.put("clob", new Object[] {(Consumer<OciColumn>) c -> c.setValueWithClob(lob, true), 112, 112, -1});
        for (Map.Entry<String, Object[]> k : cases.entrySet()) {
            OciColumn c = column(4, 32);
            c.setLength(-5);
            @SuppressWarnings("unchecked")
            Consumer<OciColumn> setter = (Consumer<OciColumn>) k.getValue()[0];
            setter.accept(c);
            assertEquals(k.getValue()[1], c.internalType(), k.getKey());
            assertEquals(k.getValue()[2], c.externalType(), k.getKey());
            int length = (Integer) k.getValue()[3];
            assertEquals(length == -1 ? -5 : length, c.length(), k.getKey());
            c.native_finalize();
        }
        lob.native_finalize();
    }

    @Test
    void unknownStreamKindKeepsTheTypesButTakesTheLength() {
        OciColumn c = column(1, 0);
        c.setValueWithInt(1, false);
        assertThrowsWith(InternalError.class, "Invalid Stream Type",
                         () -> c.setValueWithStream(500, 100, 99, false));
        assertTypes(c, 3, 3);
        assertEquals(500, c.length());
        c.native_finalize();
    }

    @Test
    void lobLocatorIsAllocatedWithOrWithoutItsTypes() {
        OciColumn c = column(1, 0);
        c.setDbType(2);
        c.allocLobLocator(conn, -999);
        assertEquals(2, c.internalType());
        assertEquals(4, c.externalType());  // still derived from NUMBER
        c.deallocLobLocator();
        c.deallocLobLocator();  // none left: nothing to free
        c.allocLobLocator(conn, 113);
        assertTypes(c, 113, 113);
        c.deallocLobLocator();
        c.native_finalize();
    }

    @Test
    void finalizeReleasesTheRecordOnce() {
        OciColumn c = column(2, 0);
        c.native_finalize();
        assertEquals(0, c.coldata32);
        c.native_finalize();
        assertThrowsWith(NullPointerException.class, "Column is null", c::position);
    }

    @Test
    void refusedRowCountsAndColumnsWithoutARow() {
        OciColumn neg = new OciColumn(-1, "neg");
        assertThrowsWith(IllegalArgumentException.class, "rows is negative", () -> neg.initialize(-1, 0));
        assertEquals(0, neg.coldata32);

        // A column made with no rows describes, but has no row 0 for a value.
        OciColumn c = column(0, 0);
        c.setPosition(2);
        assertEquals(2, c.position());
        String msg = "Column has no row for a value: initialize it with at least one row";
        OciLob lob = new OciLob();
        lob.initialize();
        for (Executable e : new Executable[] {
                () -> c.setValueWithInt(1, false), () -> c.setValueWithDouble(1, false),
                () -> c.setValueWithFloat(1, false), () -> c.setValueWithString(b("x"), false),
                () -> c.setValueWithBytes(b("x"), false, true),
                () -> c.setValueWithStream(1, 1, OciCursor.ASCII_STREAM, false),
                () -> c.setValueWithDate(20, 0, 1, 1, 1, 1, 1, false),
                () -> c.setValueWithLob(lob, 112, false), () -> c.setValueWithBlob(lob, false),
                () -> c.setValueWithClob(lob, false)}) {
            assertThrowsWith(IllegalStateException.class, msg, e);
        }
        assertEquals(-1, c.internalType());
        lob.native_finalize();
        c.native_finalize();
    }

    @Test
    void columnWithoutARecordIsRefusedWithItsMessage() {
        OciColumn live = column(1, 0);
        OciLob lob = new OciLob();
        lob.initialize();
        for (int forged : new int[] {0, -1, Integer.MAX_VALUE, live.coldata32 + 100000}) {
            OciColumn c = new OciColumn(1, "none");
            c.coldata32 = forged;
            Map<String, Executable[]> byMessage = new LinkedHashMap<>();
            byMessage.put("Column is null", new Executable[] {
                c::position, c::precision, c::scale, c::length, c::internalType, c::externalType,
                c::actualExternalType, c::nullAllowed, c::hasDefault, c::level, c::overloading,
                c::radix, c::iomode, () -> c.name(new byte[4]), () -> c.setName(b("n")),
                () -> c.setPosition(1), () -> c.setDbType(1), () -> c.setLength(1),
                () -> c.setNullOK(1), () -> c.setPrecision(1), () -> c.setScale(1),
                () -> c.setValueWithInt(1, false), () -> c.setValueWithFloat(1, false),
                () -> c.setValueWithDouble(1, false), () -> c.setValueWithString(b("x"), false),
                () -> c.setValueWithBytes(b("x"), false, false),
                () -> c.setValueWithDate(20, 0, 1, 1, 1, 1, 1, false),
                () -> c.setValueWithLob(lob, 113, false), () -> c.setValueWithBlob(lob, false),
                () -> c.setValueWithClob(null, false)});
            byMessage.put("COL is null", new Executable[] {
                () -> c.allocLobLocator(conn, 113), () -> c.allocLobLocator(null, 113),
                c::deallocLobLocator});
            byMessage.put("COLUMNDATA is null", new Executable[] {
                () -> c.setValueWithStream(1, 1, OciCursor.ASCII_STREAM, false)});
            for (Map.Entry<String, Executable[]> k : byMessage.entrySet()) {
                for (Executable e : k.getValue()) {
                    assertThrowsWith(NullPointerException.class, k.getKey(), e);
                }
            }
            c.native_finalize();  // nothing to release: no effect
            assertEquals(forged, c.coldata32);
        }
        // The live column was not touched by the forged handles.
        assertEquals(-1, live.position());
        live.native_finalize();
        lob.native_finalize();
    }

    @Test
    void argumentsAreCheckedInTheirOrder() {
        OciColumn c = column(1, 0);
        OciColumn none = new OciColumn(1, "none");
        OciLob lobWithoutRecord = new OciLob();
        OciConnection connWithoutRecord = new OciConnection();
        Object[][] cases = {
            // array arguments come before the record
            {"Column name is null", (Executable) () -> none.name(null)},
            {"Name is null", (Executable) () -> none.setName(null)},
            {"Value is null", (Executable) () -> none.setValueWithString(null, false)},
            {"Value is null", (Executable) () -> none.setValueWithBytes(null, false, true)},
            // LOB and connection arguments come after it
            {"Lob is null", (Executable) () -> c.setValueWithLob(null, 112, false)},
            {"Lob is null", (Executable) () -> c.setValueWithBlob(lobWithoutRecord, false)},
            {"Lob is null", (Executable) () -> c.setValueWithClob(null, true)},
            {"CONN is null", (Executable) () -> c.allocLobLocator(null, 113)},
            {"LDA is null", (Executable) () -> c.allocLobLocator(connWithoutRecord, 113)},
        };
        for (Object[] k : cases) {
            assertThrowsWith(NullPointerException.class, (String) k[0], (Executable) k[1]);
        }
        // setValueWithLob takes the type before it looks at the LOB; the other two do not.
        assertTypes(c, 112, 112);
        c.setValueWithInt(1, false);
        assertThrows(NullPointerException.class, () -> c.setValueWithBlob(null, false));
        assertTypes(c, 3, 3);
        c.native_finalize();
    }
}
