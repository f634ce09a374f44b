package probe;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import tarnwick.neb.internal.Environment;

/**
 * A program hosted by the launcher: prints what the Environment natives
 * answer, one fact per line, and ends as its first argument says:
 * "return", "throw", "exit90" (restart, then status 3), "restart" (by
 * exitRestart, then status 3), "cases" (the failure cases), "threads",
 * "fds" (five restarts in a row, printing the open descriptors of each
 * generation, then status 3).
 */
public final class EnvProbe {
    static void say(String s) {
        System.out.println(s);
        System.out.flush();
    }

    static String argv() {
        String[] a = Environment.getBootstrapArgv();
        return a == null ? "null" : String.join("|", Arrays.asList(a).subList(1, a.length));
    }

    static String outcome(Runnable r) {
        try {
            r.run();
            return "ok";
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    /** The command line again with the given extra elements. */
    static String[] withExtra(String... extra) {
        List<String> a = new ArrayList<>(Arrays.asList(Environment.getBootstrapArgv()));
        a.addAll(Arrays.asList(extra));
        return a.toArray(new String[0]);
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        boolean second = Arrays.asList(args).contains("--second");
        say("argv=" + argv());
        say("prop=" + System.getProperty("neb.probe.prop"));
        say("var=" + Environment.getenv("NEB_PROBE_VAR"));
        if (second) {
            say("second run");
            System.exit(3);
        }
        switch (mode) {
            case "fds":
                int generation = 1 + (int) Arrays.stream(args).filter("--again"::equals).count();
                // The listing's own descriptor is counted in every generation alike.
                say("generation " + generation + " fds=" + new java.io.File("/proc/self/fd").list().length);
                if (generation < 6) {
                    Environment.setBootstrapArgv(withExtra("--again"));
                    System.exit(90);
                }
                System.exit(3);
                break;
            case "return":
                return;
            case "throw":
                throw new IllegalStateException("probe failure");
            case "exit90":
                Environment.putenv("NEB_PROBE_VAR=from first run");
                Environment.setBootstrapArgv(withExtra("a b", "", "--second"));
                System.exit(90);
                break;
            case "restart":
                Environment.putenv("NEB_PROBE_VAR=from exitRestart");
                Environment.setBootstrapArgv(withExtra("--second"));
                Environment.exitRestart();
                say("exitRestart returned");
                break;
            case "cases":
                cases();
                System.exit(0);
                break;
            case "threads":
                threads();
                System.exit(0);
                break;
            default:
                say("unknown mode " + mode);
                System.exit(2);
        }
    }

    static void cases() {
        String before = argv();
        say("null array: " + outcome(() -> Environment.setBootstrapArgv(null)));
        say("empty array: " + outcome(() -> Environment.setBootstrapArgv(new String[0])));
        say("null element: "
                + outcome(() -> Environment.setBootstrapArgv(new String[] {"x", null, "y"})));
        say("kept: " + before.equals(argv()));
        say("getenv null: " + outcome(() -> Environment.getenv(null)));
        say("putenv null: " + outcome(() -> Environment.putenv(null)));
        say("putenv no '=': " + outcome(() -> Environment.putenv("NEB_PROBE_NOEQ")));
        say("after no '=': " + Environment.getenv("NEB_PROBE_NOEQ"));
        Environment.putenv("NEB_PROBE_SET=v=1");
        say("set: " + Environment.getenv("NEB_PROBE_SET"));
        say("unset: " + Environment.getenv("NEB_PROBE_NEVER_SET"));
        Environment.setBootstrapArgv(new String[] {"prog", "x y", "\u00e9"});
        say("replaced: " + argv());
    }

    /** Replacements and reads at once: every read is one whole line. */
    static void threads() throws InterruptedException {
        AtomicInteger torn = new AtomicInteger();
        Thread[] ts = new Thread[4];
        for (int t = 0; t < ts.length; t++) {
            final String tag = "t" + t;
            ts[t] = new Thread(() -> {
                for (int i = 0; i < 2000; i++) {
                    Environment.setBootstrapArgv(new String[] {"prog", tag, tag, tag, tag});
                    String[] a = Environment.getBootstrapArgv();
                    for (int k = 2; k < a.length; k++) {
                        if (!a[k].equals(a[1])) torn.incrementAndGet();
                    }
                    if (a.length != 5) torn.incrementAndGet();
                }
            });
            ts[t].start();
        }
        for (Thread t : ts) t.join();
        say("torn reads: " + torn.get());
    }
}
