// The connection natives of the Oracle bridge, called from Java against a
// SQLite database through our OCI layer.
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class ConnectionNativesTest {
    static String db;
    static String user;
    static String password;

    static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    @BeforeAll
    static void loadAndInitialise() {
        db = System.getProperty("tarnwick.oci.db");
        user = System.getProperty("tarnwick.oci.user");
        password = System.getProperty("tarnwick.oci.password");
        OciConnection.loadLibrary(System.getProperty("tarnwick.oci.lib"));
        OciConnection first = new OciConnection();
        first.native_initialize(0, null, false);
        assertNotEquals(0, first.logondata32);
    }

    static OciConnection bound(int index) {
        OciConnection c = new OciConnection();
        c.native_initialize(index, null, false);
        return c;
    }

    static OciConnection loggedOn(int index) {
        OciConnection c = bound(index);
        assertFalse(c.native_loginwithblock(b(user), b(password), b(db), true), c.errorText());
        assertEquals(0, c.ldaerrcode);
        return c;
    }

    static void assertThrowsWith(Class<? extends Throwable> type, String message, Executable e) {
        Throwable t = assertThrows(type, e);
        assertEquals(message, t.getMessage());
    }

    @Test
    void constantsVersionsAndBuildDate() {
        OciConnection c = new OciConnection();
        assertEquals(4096, c.lda_pool_size());
        assertEquals(4096, c.cda_pool_size());
        assertEquals(30, c.native_clibversion());
        assertEquals(8, c.ociMajorVersion());
        assertTrue(c.native_loginnoblock(b(user), b(password), b(db)));

        byte[] date = new byte[32];
        assertEquals(20, c.native_builddate(date));
        assertEquals("Feb  1 2000 12:42:10\0", new String(date, 0, 21, StandardCharsets.US_ASCII));
        byte[] shortDate = new byte[6];
        assertEquals(20, c.native_builddate(shortDate));
        assertEquals("Feb  1", new String(shortDate, StandardCharsets.US_ASCII));
        assertThrowsWith(NullPointerException.class, "JNIEnv", () -> c.native_builddate(null));

        byte[] api = new byte[4];
        assertEquals(4, c.native_oci_api_version(api));
        assertArrayEquals(b("OCI8"), api);
        byte[] wide = {9, 9, 9, 9, 9, 9};
        assertEquals(4, c.native_oci_api_version(wide));
        assertArrayEquals(new byte[] {'O', 'C', 'I', '8', 9, 9}, wide);
        assertThrowsWith(InternalError.class, "oci_api_version setting is too long",
                         () -> c.native_oci_api_version(new byte[3]));
    }

    @Test
    void nlsSettingsFromTheEnvironment() {
        // The runner sets NLS_LANG and leaves NLS_NCHAR unset.
        String nls = System.getenv("NLS_LANG");
        assertTrue(nls != null && !nls.isEmpty());
        assertEquals(null, System.getenv("NLS_NCHAR"));
        OciConnection c = new OciConnection();
        byte[] buf = new byte[64];
        int n = c.native_get_nls_lang(buf);
        assertEquals(nls, new String(buf, 0, n, StandardCharsets.US_ASCII));
        byte[] exact = new byte[nls.length()];
        assertEquals(nls.length(), c.native_get_nls_lang(exact));
        assertThrowsWith(InternalError.class, "NLS_LANG setting is too long",
                         () -> c.native_get_nls_lang(new byte[nls.length() - 1]));
        byte[] untouched = {7, 7, 7};
        assertEquals(0, c.native_get_nls_nchar(untouched));
        assertArrayEquals(new byte[] {7, 7, 7}, untouched);
    }

    @Test
    void logonTransactionsBlockingModeAndLogoff() {
        OciConnection c = loggedOn(1);
        assertFalse(c.native_commit());
        assertFalse(c.native_rollback());
        assertEquals(0, c.ldaerrcode);
        assertFalse(c.native_autoCommitOn());
        assertFalse(c.native_autoCommitOff());
        assertFalse(c.native_obreak());

        assertFalse(c.native_isNonBlockingMode());
        assertFalse(c.native_setNonBlockingMode());
        assertTrue(c.native_isNonBlockingMode());
        assertFalse(c.native_setBlockingMode());
        assertFalse(c.native_isNonBlockingMode());

        assertFalse(c.native_logout());
        // The same record logs on again after a logoff.
        assertFalse(c.native_loginwithblock(b(user), b(password), b(db), false), c.errorText());
        assertFalse(c.native_logout());
    }

    @Test
    void failedLogonReportsTheOracleError() {
        OciConnection c = bound(2);
        assertTrue(c.native_loginwithblock(b(user), b(password + "x"), b(db), true));
        assertEquals(1017, c.ldaerrcode);
        assertEquals(0, c.oserrcode);
        String text = c.errorText();
        assertTrue(text.startsWith("ORA-01017"), text);

        byte[] tiny = new byte[10];
        int n = c.native_getError(0, false, tiny);
        assertEquals(9, n);
        assertEquals("ORA-01017\0", new String(tiny, StandardCharsets.US_ASCII));

        assertTrue(c.native_loginwithblock(b("nobody"), b(password), b(db), true));
        assertEquals(1017, c.ldaerrcode);
        assertFalse(c.native_logout());
    }

    @Test
    void userNameIsCutAt255Bytes() {
        String longUser = System.getProperty("tarnwick.oci.longuser");
        assertEquals(255, longUser.length());
        OciConnection c = bound(4);
        String given = longUser + "Z".repeat(45);
        assertFalse(c.native_loginwithblock(b(given), b(password), b(db), true), c.errorText());
        assertFalse(c.native_logout());
    }

    @Test
    void logoffWithoutLogonOnlyDetaches() {
        OciConnection c = bound(4095);
        assertFalse(c.native_logout());
        // Detaching a server that was never attached: ORA-03114, not connected.
        assertEquals(3114, c.ldaerrcode);
    }

    @Test
    void argumentChecksThrowTheirFixedMessages() {
        OciConnection c = bound(6);
        Object[][] cases = {
            {"Null username String", (Executable) () -> c.native_loginwithblock(null, b("p"), b(db), true)},
            {"Null password String", (Executable) () -> c.native_loginwithblock(b("u"), null, b(db), true)},
            {"Null server String", (Executable) () -> c.native_loginwithblock(b("u"), b("p"), null, true)},
            {"OciSchema not set", (Executable) () -> c.native_describeParams(null, b("proc"))},
            {"Parameter not set", (Executable) () -> c.native_describeParams(new OciSchema(), null)},
            {"JNIEnv", (Executable) () -> c.native_getError(0, false, null)},
            {"result buffer is null", (Executable) () -> c.native_oci_api_version(null)},
        };
        for (Object[] k : cases) {
            assertThrowsWith(NullPointerException.class, (String) k[0], (Executable) k[1]);
        }
    }

    @Test
    void missingOrForgedRecordIsRefusedWithoutTouchingIt() throws Throwable {
        OciConnection good = loggedOn(7);
        int[] forged = {0, -1, 1 << 30, Integer.MIN_VALUE, Integer.MAX_VALUE, good.logondata32 + 100000};
        for (int value : forged) {
            OciConnection c = new OciConnection();
            c.logondata32 = value;
            List<Executable> calls = Arrays.asList(
                () -> c.native_loginwithblock(b(user), b(password), b(db), true),
                c::native_logout, c::native_commit, c::native_rollback, c::native_autoCommitOn,
                c::native_autoCommitOff, c::native_obreak, c::native_setNonBlockingMode,
                c::native_setBlockingMode, c::native_isNonBlockingMode,
                () -> c.native_getError(0, false, new byte[16]),
                () -> c.native_describeParams(new OciSchema(), b("p")));
            for (Executable e : calls) {
                assertThrowsWith(NullPointerException.class, "LDA not set", e);
            }
        }
        // The real record was not disturbed.
        assertFalse(good.native_commit());
        assertFalse(good.native_logout());
    }

    @Test
    void poolIndexOutsideThePoolIsRefused() {
        for (int index : new int[] {-1, 4096, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            OciConnection c = new OciConnection();
            Throwable t = assertThrows(IndexOutOfBoundsException.class,
                                       () -> c.native_initialize(index, null, false));
            assertTrue(t.getMessage().contains(Integer.toString(index)), t.getMessage());
            assertEquals(0, c.logondata32);
        }
    }

    @Test
    void sameIndexSharesTheRecord() {
        OciConnection a = bound(9);
        OciConnection b = bound(9);
        assertEquals(a.logondata32, b.logondata32);
        assertNotEquals(a.logondata32, bound(8).logondata32);
    }

    @Test
    void describeParamsReportsSqlExceptionInsteadOfEndingTheProcess() {
        OciConnection c = loggedOn(12);
        java.sql.SQLException e = assertThrows(java.sql.SQLException.class,
                () -> c.native_describeParams(new OciSchema(), b("MYPROC")));
        assertTrue(e.getMessage().contains("not supported"), e.getMessage());
        assertFalse(c.native_logout());
    }

    @Test
    void separateConnectionsWorkFromSeparateThreads() throws Exception {
        AtomicInteger failures = new AtomicInteger();
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 4; t++) {
            final int index = 100 + t;
            threads.add(new Thread(() -> {
                OciConnection c = bound(index);
                for (int i = 0; i < 10; i++) {
                    if (c.native_loginwithblock(b(user), b(password), b(db), true)) failures.incrementAndGet();
                    if (c.native_commit()) failures.incrementAndGet();
                    c.native_logout();
                }
            }));
        }
        for (Thread t : threads) t.start();
        for (Thread t : threads) t.join(30000);
        assertEquals(0, failures.get());
    }

    // ---- scenarios that need a JVM of their own ----

    static Map<String, String> results(String output) {
        Map<String, String> m = new HashMap<>();
        for (String line : output.split("\n")) {
            if (line.startsWith("RESULT ")) {
                int eq = line.indexOf('=');
                m.put(line.substring(7, eq), line.substring(eq + 1));
            }
        }
        return m;
    }

    static String probe(String variant, String... args) throws Exception {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        String cp = System.getProperty("tarnwick.test.classpath");
        if (variant != null) {
            cp = System.getProperty("tarnwick.test.variants") + File.separator + variant + ".jar"
                 + File.pathSeparator + cp;
        }
        List<String> cmd = new ArrayList<>(List.of(java, "-Xcheck:jni", "-cp", cp));
        for (String p : new String[] {"tarnwick.oci.lib", "tarnwick.oci.db", "tarnwick.oci.user",
                                      "tarnwick.oci.password"}) {
            cmd.add("-D" + p + "=" + System.getProperty(p));
        }
        cmd.add("tarnwick.db.oci.OciProbe");
        cmd.addAll(List.of(args));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        Thread reader = new Thread(() -> {
            try (InputStream in = p.getInputStream()) {
                in.transferTo(out);
            } catch (java.io.IOException ignored) {
                // the process ended
            }
        });
        reader.start();
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("probe " + Arrays.toString(args) + " timed out");
        }
        reader.join();
        String text = out.toString(StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), text);
        for (String line : text.split("\n")) {
            assertFalse(line.contains("WARNING"), "JNI check: " + line);
        }
        return text;
    }

    static int count(String haystack, String needle) {
        int n = 0;
        for (int i = haystack.indexOf(needle); i >= 0; i = haystack.indexOf(needle, i + 1)) n++;
        return n;
    }

    static final String BANNER = "+++ Tarnwick Native Layer for OCI 8.x (BETA-2)\n";

    @Test
    void traceShowsUserAndServerButNeverThePassword() throws Exception {
        String out = probe(null, "trace");
        Map<String, String> r = results(out);
        assertEquals("false", r.get("login"), out);
        assertTrue(out.contains("+++ login: '" + user + "/****@" + db + "'\n"), out);
        assertTrue(out.contains("    user=" + user + "\n"), out);
        assertTrue(out.contains("    passwd=****\n"), out);
        assertTrue(out.contains("    srvr=" + db + "\n"), out);
        assertTrue(out.contains("LOGIN\n") && out.contains("LOGOFF\n"), out);
        assertFalse(out.contains(password), out);
        assertEquals(1, count(out, BANNER), out);
    }

    @Test
    void failedLogonLineIsWrittenWithTracingOff() throws Exception {
        String out = probe(null, "loginfail");
        Map<String, String> r = results(out);
        assertEquals("true", r.get("failed"));
        assertEquals("1017", r.get("ldaerrcode"));
        assertTrue(out.contains("\n\n----------  LOGIN ERROR CODE: 1017\n"), out);
        assertFalse(out.contains("LOGIN\n") || out.contains("+++ login"), out);
    }

    @Test
    void firstCallFromTwoThreadsInitialisesOnce() throws Exception {
        String out = probe(null, "race");
        Map<String, String> r = results(out);
        assertEquals(1, count(out, BANNER), out);
        for (String key : new String[] {"thrown0", "thrown1"}) assertEquals("none", r.get(key), out);
        for (String key : new String[] {"set0", "set1", "distinct"}) assertEquals("true", r.get(key), out);
        assertEquals("false", r.get("login0"), out);
        assertEquals("false", r.get("login1"), out);
    }

    @ParameterizedTest
    @CsvSource({"71, none, true", "72, java.lang.InternalError: NLS_LANG setting is too long, true"})
    void nlsLangFromTheFirstCall(int length, String thrown, boolean set) throws Exception {
        Map<String, String> r = results(probe(null, "nls", Integer.toString(length)));
        assertEquals(thrown, r.get("init"));
        assertEquals(Boolean.toString(set), r.get("set"));
        StringBuilder generated = new StringBuilder();
        for (int i = 0; i < length; i++) generated.append((char) ('A' + i % 26));
        // Too long: the environment keeps the value the runner gave.
        String expected = length <= 71 ? generated.toString() : System.getenv("NLS_LANG");
        assertEquals(expected, r.get("nls"));
    }

    @ParameterizedTest
    @CsvSource({"nohasblob, java.lang.NoSuchMethodError: tarnwick.db.OciCursor",
                "nolobdata32, java.lang.NoSuchFieldException: lobdata32iD"})
    void missingJavaMemberFailsEveryFirstCall(String variant, String thrown) throws Exception {
        String out = probe(variant, "contract");
        Map<String, String> r = results(out);
        assertEquals(thrown, r.get("first"), out);
        assertEquals(thrown, r.get("second"), out);
        assertEquals("false", r.get("set"), out);
        assertEquals("java.lang.NullPointerException: LDA not set", r.get("login"), out);
        // The one-time part ran, and failed, twice.
        assertEquals(2, count(out, BANNER), out);
    }
}
