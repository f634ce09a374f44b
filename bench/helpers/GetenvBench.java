import tarnwick.servlet.Env;

/**
 * globalGetenv through JNI against System.getenv, in the same run:
 * alternating rounds, median calls per second of each, and the ratio.
 * Usage: java -Djava.library.path=<lib> -cp <classes> GetenvBench [calls per round] [rounds]
 */
public final class GetenvBench {
    static volatile Object sink;

    private static double rate(boolean jni, int calls) {
        long t0 = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            sink = jni ? Env.globalGetenv("PATH") : System.getenv("PATH");
        }
        return calls / ((System.nanoTime() - t0) / 1e9);
    }

    private static double median(double[] v) {
        double[] s = v.clone();
        java.util.Arrays.sort(s);
        return s[s.length / 2];
    }

    public static void main(String[] args) {
        int calls = args.length > 0 ? Integer.parseInt(args[0]) : 1_000_000;
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 7;
        if (!String.valueOf(System.getenv("PATH")).equals(Env.globalGetenv("PATH"))) {
            throw new AssertionError("globalGetenv and System.getenv disagree on PATH");
        }
        rate(true, calls);  // warm-up of both paths
        rate(false, calls);
        double[] jni = new double[rounds];
        double[] java = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            jni[r] = rate(true, calls);
            java[r] = rate(false, calls);
        }
        System.out.printf("globalGetenv (JNI):  %12.0f calls/s (median of %d rounds of %d)%n",
                median(jni), rounds, calls);
        System.out.printf("System.getenv (peer): %11.0f calls/s%n", median(java));
        System.out.printf("ratio JNI/System.getenv: %8.3f%n", median(jni) / median(java));
    }
}
