// Run by scripts/package-check against the installed packages, with no
// -Djava.library.path: the JNI libraries must be found on the JDK's default
// library path and the classes in /usr/share/java.
//   java -cp DIR:/usr/share/java/tarnwick-oci.jar:/usr/share/java/tarnwick-helpers.jar \
//        Probe DATABASE USER PASSWORD
import java.nio.charset.StandardCharsets;
import tarnwick.db.oci.OciConnection;
import tarnwick.servlet.Env;

public final class Probe {
    static byte[] b(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    static void fail(String why) {
        System.out.println("probe: " + why);
        System.exit(1);
    }

    public static void main(String[] args) {
        String db = args[0], user = args[1], password = args[2];

        // The Oracle bridge, loaded by name into the driver classes' loader,
        // over the OCI layer it links.
        System.loadLibrary("tarnwickoci");
        OciConnection c = new OciConnection();
        c.native_initialize(0, null, false);
        if (c.native_loginwithblock(b(user), b(password), b(db), true))
            fail("logon refused: " + c.ldaerrcode + " " + c.errorText());
        if (c.native_logout()) fail("logoff failed");
        if (!c.native_loginwithblock(b(user), b("not-" + password), b(db), true) || c.ldaerrcode != 1017)
            fail("a wrong password was not refused with 1017 but " + c.ldaerrcode);

        // A helper library, loaded by its own class.
        String seen = Env.globalGetenv("TW_PROBE");
        if (!"installed".equals(seen)) fail("twenv read TW_PROBE as " + seen);

        System.out.println("probe: bridge, OCI layer and helpers loaded from the default library path");
    }
}
