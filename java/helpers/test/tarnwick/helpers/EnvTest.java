package tarnwick.helpers;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import tarnwick.servlet.Env;

/**
 * The twenv natives. With arguments "exact NAME..." it checks instead that
 * the environment holds exactly those variables (run it with env -i).
 */
public final class EnvTest {
    private static List<String> walk() {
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

    public static void main(String[] args) throws Exception {
        Check c = new Check();
        if (args.length > 0 && args[0].equals("exact")) {
            TreeSet<String> names = new TreeSet<>();
            for (String e : walk()) {
                names.add(e.substring(0, e.indexOf('=')));
            }
            TreeSet<String> expected = new TreeSet<>(List.of(args).subList(1, args.length));
            c.eq("names in the environment", expected, names);
            c.eq("getenvIndex(0) when empty", expected.isEmpty() ? null : Env.getenvIndex(0),
                    Env.getenvIndex(0));
            c.eq("getenvIndex(1) past the end", null, Env.getenvIndex(expected.size()));
            System.exit(c.finish());
        }

        // Before any change the walk is the environment the VM started with,
        // in the order the process received it.
        List<String> entries = walk();
        TreeSet<String> snapshot = new TreeSet<>();
        for (Map.Entry<String, String> e : System.getenv().entrySet()) {
            snapshot.add(e.getKey() + "=" + e.getValue());
        }
        c.eq("walk equals the start-up environment", snapshot, new TreeSet<>(entries));
        String first = new String(Files.readAllBytes(Paths.get("/proc/self/environ")),
                StandardCharsets.UTF_8).split("\0", 2)[0];
        c.eq("getenvIndex(0) is the first entry", first, Env.getenvIndex(0));
        c.eq("getenvIndex(count)", null, Env.getenvIndex(entries.size()));
        c.eq("getenvIndex(-1)", null, Env.getenvIndex(-1));
        c.eq("getenvIndex(MIN_VALUE)", null, Env.getenvIndex(Integer.MIN_VALUE));
        c.eq("getenvIndex(MAX_VALUE)", null, Env.getenvIndex(Integer.MAX_VALUE));

        c.eq("unset variable", null, Env.globalGetenv("TW_ENV_TEST_UNSET"));
        Env.globalPutenv("TW_ENV_TEST_A=1");
        c.eq("A after putenv", "1", Env.globalGetenv("TW_ENV_TEST_A"));
        c.raises("putenv without '='", IllegalArgumentException.class, "no '=' in putenv String",
                () -> { Env.globalPutenv("TW_ENV_TEST_A"); return null; });
        c.eq("A unchanged after the refused putenv", "1", Env.globalGetenv("TW_ENV_TEST_A"));
        Env.globalPutenv("TW_ENV_TEST_A=");
        c.eq("A set to the empty text", "", Env.globalGetenv("TW_ENV_TEST_A"));
        Env.globalPutenv("TW_ENV_TEST_A=x=y");
        c.eq("value holding '='", "x=y", Env.globalGetenv("TW_ENV_TEST_A"));
        Env.globalPutenv("TW_ENV_TEST_U=gr\u00fc\u00dfe \u20ac");
        c.eq("non-ASCII value", "gr\u00fc\u00dfe \u20ac", Env.globalGetenv("TW_ENV_TEST_U"));

        String longName = "TW_ENV_TEST_" + "L".repeat(300);
        c.eq("long unset name", null, Env.globalGetenv(longName));
        Env.globalPutenv(longName + "=long");
        c.eq("long name", "long", Env.globalGetenv(longName));
        c.eq("name of 84 non-ASCII characters", null, Env.globalGetenv("\u20ac".repeat(84)));
        Env.globalPutenv("\u20ac".repeat(84) + "=euro");
        c.eq("non-ASCII name", "euro", Env.globalGetenv("\u20ac".repeat(84)));

        List<String> after = walk();
        c.eq("entries after four new variables", entries.size() + 4, after.size());
        c.eq("A is listed once, replaced",
                1L, after.stream().filter(e -> e.startsWith("TW_ENV_TEST_A=")).count());
        c.isTrue("A's entry as name=value", after.contains("TW_ENV_TEST_A=x=y"));

        // The change is in the process's own environment: a child inherits it.
        Process p = new ProcessBuilder("/bin/sh", "-c", "printf %s \"$TW_ENV_TEST_A\"").start();
        String child = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        p.waitFor();
        c.eq("child process sees the change", "x=y", child);

        c.raises("globalGetenv(null)", NullPointerException.class, "null name",
                () -> Env.globalGetenv(null));
        c.raises("globalPutenv(null)", NullPointerException.class, "null name",
                () -> { Env.globalPutenv(null); return null; });
        System.exit(c.finish());
    }
}
