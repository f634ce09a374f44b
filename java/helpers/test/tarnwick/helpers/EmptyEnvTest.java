package tarnwick.helpers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import java.util.Arrays;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import tarnwick.servlet.Env;

/**
 * getenvIndex in a JVM started with (almost) no environment: exactly the
 * variables named by the system property tarnwick.test.env.names.
 */
class EmptyEnvTest {
    @Test
    void walkHoldsExactlyTheGivenVariables() {
        String names = System.getProperty("tarnwick.test.env.names", "");
        TreeSet<String> expected = new TreeSet<>();
        if (!names.isEmpty()) {
            expected.addAll(Arrays.asList(names.split(",")));
        }
        TreeSet<String> seen = new TreeSet<>();
        for (String e : EnvTest.walk()) {
            seen.add(e.substring(0, e.indexOf('=')));
        }
        assertEquals(expected, seen);
        if (expected.isEmpty()) {
            assertNull(Env.getenvIndex(0));
        }
        assertNull(Env.getenvIndex(expected.size()));
    }
}
