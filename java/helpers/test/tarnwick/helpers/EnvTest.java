package tarnwick.helpers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import tarnwick.servlet.Env;

/** The twenv natives on the environment the JVM started with (checked first, before any change). */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class EnvTest {
    /** Every entry, walked with getenvIndex until it answers null. */
    static List<String> walk() {
        List<String> entries = new ArrayList<>();
        for (int i = 0; i < 100000; i++) {
            String e = Env.getenvIndex(i);
            if (e == null) {
                return entries;
            }
            entries.add(e);
        }
        throw new AssertionError("getenvIndex never returned null");
    }

    @Test
    @Order(1)
    void walkIsTheStartUpEnvironmentInProcessOrder() throws Exception {
        // Before any change the walk is the environment the VM started with.
        List<String> entries = walk();
        TreeSet<String> snapshot = new TreeSet<>();
        for (Map.Entry<String, String> e : System.getenv().entrySet()) {
            snapshot.add(e.getKey() + "=" + e.getValue());
        }
        assertEquals(snapshot, new TreeSet<>(entries));
        String first = new String(Files.readAllBytes(Paths.get("/proc/self/environ")),
                StandardCharsets.UTF_8).split("\0", 2)[0];
        assertEquals(first, Env.getenvIndex(0));
        assertNull(Env.getenvIndex(entries.size()));
        for (int index : new int[] {-1, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
            assertNull(Env.getenvIndex(index), "getenvIndex(" + index + ")");
        }
    }

    @Test
    void putenvSetsReplacesAndRefuses() {
        assertNull(Env.globalGetenv("TW_ENV_TEST_UNSET"));
        Env.globalPutenv("TW_ENV_TEST_A=1");
        assertEquals("1", Env.globalGetenv("TW_ENV_TEST_A"));
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> Env.globalPutenv("TW_ENV_TEST_A"));
        assertEquals("no '=' in putenv String", e.getMessage());
        assertEquals("1", Env.globalGetenv("TW_ENV_TEST_A"), "unchanged after the refusal");

        String[][] cases = {  // {assignment, name, value}
            {"TW_ENV_TEST_A=", "TW_ENV_TEST_A", ""},
            {"TW_ENV_TEST_A=x=y", "TW_ENV_TEST_A", "x=y"},
            {"TW_ENV_TEST_U=gr\u00fc\u00dfe \u20ac", "TW_ENV_TEST_U", "gr\u00fc\u00dfe \u20ac"},
            {"TW_ENV_TEST_" + "L".repeat(300) + "=long", "TW_ENV_TEST_" + "L".repeat(300), "long"},
            {"\u20ac".repeat(84) + "=euro", "\u20ac".repeat(84), "euro"},
        };
        int before = walk().size();
        for (String[] c : cases) {
            Env.globalPutenv(c[0]);
            assertEquals(c[2], Env.globalGetenv(c[1]), c[0]);
        }
        List<String> after = walk();
        assertEquals(before + 3, after.size(), "three new names, A replaced");
        assertEquals(1L, after.stream().filter(e2 -> e2.startsWith("TW_ENV_TEST_A=")).count());
        assertTrue(after.contains("TW_ENV_TEST_A=x=y"));
    }

    @Test
    void childProcessInheritsTheChange() throws Exception {
        Env.globalPutenv("TW_ENV_TEST_CHILD=inherited");
        Process p = new ProcessBuilder("/bin/sh", "-c", "printf %s \"$TW_ENV_TEST_CHILD\"").start();
        String child = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor());
        assertEquals("inherited", child);
    }

    @Test
    void nullArguments() {
        assertEquals("null name",
                assertThrows(NullPointerException.class, () -> Env.globalGetenv(null)).getMessage());
        assertEquals("null name",
                assertThrows(NullPointerException.class, () -> Env.globalPutenv(null)).getMessage());
    }
}
