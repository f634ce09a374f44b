// The trace lines of the column and LOB natives: written with tracing on,
// absent with it off. Each case runs in a JVM of its own because the switch
// is set once, by the first initialisation.
package tarnwick.db.oci;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

class ColobTraceTest {
    static String probe(String tracing) throws Exception {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> cmd = new ArrayList<>(List.of(java, "-Xcheck:jni", "-cp",
                System.getProperty("tarnwick.test.classpath")));
        for (String p : new String[] {"tarnwick.oci.lib", "tarnwick.oci.db", "tarnwick.oci.user",
                                      "tarnwick.oci.password"}) {
            cmd.add("-D" + p + "=" + System.getProperty(p));
        }
        cmd.add("tarnwick.db.oci.ColobTraceProbe");
        cmd.add(tracing);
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
            throw new AssertionError("trace probe timed out");
        }
        reader.join();
        String text = out.toString(StandardCharsets.UTF_8);
        assertEquals(0, p.exitValue(), text);
        for (String line : text.split("\n")) assertFalse(line.contains("WARNING"), "JNI check: " + line);
        return text;
    }

    /** The output between STEP from and the next STEP line. */
    static String section(String out, String from) {
        int start = out.indexOf("STEP " + from + "\n");
        assertTrue(start >= 0, out);
        start += ("STEP " + from + "\n").length();
        int end = out.indexOf("STEP ", start);
        return out.substring(start, end < 0 ? out.length() : end);
    }

    static void assertContains(String text, String... lines) {
        for (String l : lines) assertTrue(text.contains(l), "missing '" + l + "' in:\n" + text);
    }

    @Test
    void tracingOnWritesTheLinesOfEachNative() throws Exception {
        String out = probe("on");
        assertContains(section(out, "string"), "*** setValueWithString ***\n", "    min_bind_size = 8\n");
        assertContains(section(out, "stream"), "*** setValueWithStream ***\n", "    len          = 10\n",
                       "    piecelen     = 4\n", "    stream_type  = 1\n", "    setnull      = 0\n");
        assertContains(section(out, "locator"), "----- OciColumn: allocated new OCILobLocator: ",
                       "----- OciColumn: Lob Column set with internal/external_dbtype : 113\n");
        assertContains(section(out, "lob"), "^^^^^^^^^^^^^^ OciLob_initialize: create new lobdata object\n",
                       "^^^^^^^^^^^^^^ OciLob_allocLob: LOBLocator address is: ");
        assertContains(section(out, "nulllob"), "++++++++++ ColumnJNI8:setValueWithBlob:  setting NULL LOB\n");
        assertContains(section(out, "write"), "*** OCILobWrite             ***\n",
                       "    ub4loblen is            3\n", "    ub4offset is            1\n",
                       "    ub4bytelen is           3\n", "    piece    is             0\n",
                       "++++++++++++ writeLobBuf:  no condition checking yet *** retvali=0\n",
                       "    Write data (3 bytes)\n    bytes:\n    61 62 63 \n    text:\n    abc\n",
                       "RETURN LEN 3\n");
        assertContains(section(out, "length"), "^^^^^^^ getLobLength: about to call OCILobGetLength\n",
                       "^^^^^^^ getLobLength: length is: 3\n");
        assertContains(section(out, "read"),
                       "++++++++++++ getLobBuf:  no condition checking yet *** retvali=0\n",
                       "    Fetch data (4 bytes)\n", "RETURN LEN 3\n");
        assertContains(section(out, "ucs2"), "    charSetId  is           1000\n",
                       "-------------- writeUCS2LobBuf:\n", "    Write data as chars (2 bytes)\n",
                       "    chars:\n    3A9 78 \n", "-------------- getLobUCS2Buf:  ub4loblen: 2\n",
                       "-------------- getLobUCS2Buf:  charSetId: 1000\n",
                       "-------------- getLobUCS2Buf: returned ub4loblen: 2\n",
                       "    Fetch data as chars (2 bytes)\n");
    }

    @Test
    void recordsCannotBeMadeBeforeTheLibraryIsInitialised() throws Exception {
        String out = probe("uninitialised");
        String refused = "java.lang.InternalError: OciConnection.native_initialize has not run";
        assertContains(out, "RESULT column=" + refused + "\n", "RESULT coldata32=0\n",
                       "RESULT lob=" + refused + "\n",
                       "RESULT position=java.lang.NullPointerException: Column is null\n");
    }

    @Test
    void tracingOffWritesNothingOfThem() throws Exception {
        String out = probe("off");
        for (String step : new String[] {"string", "stream", "locator", "lob", "nulllob", "write",
                                         "length", "read", "ucs2"}) {
            assertEquals("", section(out, step), step);
        }
    }
}
