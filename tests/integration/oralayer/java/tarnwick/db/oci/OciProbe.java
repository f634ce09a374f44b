// A scenario run in a JVM of its own, for behaviour that depends on the
// library's one-time initialisation (trace switch, NLS_LANG, the contract
// lookup, the first call from two threads). Prints "key=value" result lines
// that the tests read; the native library's own output goes to the same stdout.
package tarnwick.db.oci;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.CyclicBarrier;

public final class OciProbe {
    private static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static void result(String key, Object value) {
        System.out.println("RESULT " + key + "=" + value);
        System.out.flush();
    }

    private static String describe(Throwable t) {
        return t == null ? "none" : t.getClass().getName() + ": " + t.getMessage();
    }

    /** Runs a call and reports what it threw under the given key. */
    private static void attempt(String key, Runnable r) {
        Throwable thrown = null;
        try {
            r.run();
        } catch (Throwable t) {
            thrown = t;
        }
        result(key, describe(thrown));
    }

    public static void main(String[] args) throws Exception {
        OciConnection.loadLibrary(System.getProperty("tarnwick.oci.lib"));
        String db = System.getProperty("tarnwick.oci.db", "");
        String user = System.getProperty("tarnwick.oci.user", "");
        String pw = System.getProperty("tarnwick.oci.password", "");
        switch (args[0]) {
            case "trace": {
                // Tracing on from the first call: the login trace must not show the password.
                OciConnection c = new OciConnection();
                c.native_initialize(3, null, true);
                result("login", c.native_loginwithblock(b(user), b(pw), b(db), true));
                result("logout", c.native_logout());
                break;
            }
            case "loginfail": {
                OciConnection c = new OciConnection();
                c.native_initialize(0, null, false);
                result("failed", c.native_loginwithblock(b(user), b(pw + "-wrong"), b(db), true));
                result("ldaerrcode", c.ldaerrcode);
                result("error", c.errorText());
                break;
            }
            case "race": {
                // Two threads make the very first call at the same moment.
                CyclicBarrier start = new CyclicBarrier(2);
                OciConnection[] conns = {new OciConnection(), new OciConnection()};
                Throwable[] thrown = new Throwable[2];
                Thread[] threads = new Thread[2];
                for (int i = 0; i < 2; i++) {
                    final int k = i;
                    threads[i] = new Thread(() -> {
                        try {
                            start.await();
                            conns[k].native_initialize(10 + k, null, false);
                        } catch (Throwable t) {
                            thrown[k] = t;
                        }
                    });
                    threads[i].start();
                }
                for (Thread t : threads) t.join();
                for (int i = 0; i < 2; i++) {
                    result("thrown" + i, describe(thrown[i]));
                    result("set" + i, conns[i].logondata32 != 0);
                }
                result("distinct", conns[0].logondata32 != conns[1].logondata32);
                result("login0", conns[0].native_loginwithblock(b(user), b(pw), b(db), true));
                result("login1", conns[1].native_loginwithblock(b(user), b(pw), b(db), true));
                conns[0].native_logout();
                conns[1].native_logout();
                break;
            }
            case "nls": {
                // args[1]: length of the NLS_LANG value handed to the first call.
                int n = Integer.parseInt(args[1]);
                byte[] value = new byte[n];
                for (int i = 0; i < n; i++) value[i] = (byte) ('A' + i % 26);
                OciConnection c = new OciConnection();
                attempt("init", () -> c.native_initialize(0, value, false));
                result("set", c.logondata32 != 0);
                byte[] buf = new byte[200];
                int len = c.native_get_nls_lang(buf);
                result("nls", new String(buf, 0, len, StandardCharsets.US_ASCII));
                break;
            }
            case "contract": {
                // Run with driver classes that lack a member: each call repeats the lookup.
                OciConnection c = new OciConnection();
                attempt("first", () -> c.native_initialize(0, null, false));
                attempt("second", () -> c.native_initialize(0, null, false));
                result("set", c.logondata32 != 0);
                attempt("login", () -> c.native_loginwithblock(b("u"), b("p"), b("s"), true));
                break;
            }
            default:
                throw new IllegalArgumentException("unknown scenario " + args[0]);
        }
    }
}
