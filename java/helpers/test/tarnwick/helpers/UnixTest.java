package tarnwick.helpers;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import tarnwick.platform.Unix;

/**
 * The twunix natives. They change the identity of the whole process, so this
 * program runs in a JVM of its own, started as root; it gives root up on the
 * way. Exits with 77 (skipped) when not started as root.
 */
public final class UnixTest {
    /** One id field ("Uid:" or "Gid:") of every thread: real, effective, saved, fs. */
    private static String idsOfAllThreads(String field) throws IOException {
        String seen = null;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path task : tasks) {
                for (String line : Files.readAllLines(task.resolve("status"))) {
                    if (line.startsWith(field)) {
                        String ids = line.substring(field.length()).trim().replaceAll("\\s+", " ");
                        if (seen != null && !seen.equals(ids)) {
                            return "threads differ: " + seen + " / " + ids;
                        }
                        seen = ids;
                    }
                }
            }
        }
        return seen;
    }

    public static void main(String[] args) throws Exception {
        if (!idsOfAllThreads("Uid:").startsWith("0 ")) {
            System.out.println("SKIPPED: setUser0/setGroup0 need root to change identity; not root");
            System.exit(77);
        }
        Check c = new Check();

        c.raises("setUser0(null)", NullPointerException.class, "null user string",
                () -> Unix.setUser0(null));
        c.raises("setGroup0(null)", NullPointerException.class, "null group string",
                () -> Unix.setGroup0(null));
        c.raises("unknown user", IllegalArgumentException.class,
                "setuid: no such user: 'tw-no-such-user'", () -> Unix.setUser0("tw-no-such-user"));
        c.raises("unknown group", IllegalArgumentException.class,
                "setgid: no such group: 'tw-no-such-group'", () -> Unix.setGroup0("tw-no-such-group"));
        // An id too large for the system is refused, never wrapped around to 0.
        c.raises("user id past 32 bits", IllegalArgumentException.class,
                "setuid: No such user id: '4294967296'", () -> Unix.setUser0("4294967296"));
        c.raises("user id -1 as unsigned", IllegalArgumentException.class,
                "setuid: No such user id: '4294967295'", () -> Unix.setUser0("4294967295"));
        c.raises("group id past 32 bits", IllegalArgumentException.class,
                "setgid: No such group id: '99999999999999999999'",
                () -> Unix.setGroup0("99999999999999999999"));
        // A name too long for the message buffer: the message is cut to 1023 characters.
        String longName = "n".repeat(3000);
        try {
            Unix.setUser0(longName);
            c.isTrue("over-long name refused", false);
        } catch (IllegalArgumentException e) {
            c.eq("cut message length", 1023, e.getMessage().length());
            c.isTrue("cut message start", e.getMessage().startsWith("setuid: no such user: 'nnn"));
        }
        c.eq("still root after the failures", "0 0 0 0", idsOfAllThreads("Uid:"));

        c.eq("setUser0(\"0\") as root", true, Unix.setUser0("0"));
        c.eq("setGroup0 by name", true, Unix.setGroup0("daemon"));
        c.eq("group id of every thread", "1 1 1 1", idsOfAllThreads("Gid:"));
        c.eq("setGroup0(\"12abc\")", true, Unix.setGroup0("12abc"));
        c.eq("group id read up to the first non-digit", "12 12 12 12", idsOfAllThreads("Gid:"));
        c.eq("setUser0(\"12abc\")", true, Unix.setUser0("12abc"));
        c.eq("user id of every thread", "12 12 12 12", idsOfAllThreads("Uid:"));

        // Root is gone: every further switch is refused with the system's reason.
        c.raises("setUser0(\"0\") without privilege", IllegalArgumentException.class,
                "Cannot setuid(\"0\"), system error: 'Operation not permitted'",
                () -> Unix.setUser0("0"));
        c.raises("setUser0(\"root\") without privilege", IllegalArgumentException.class,
                "Cannot setuid(\"root\"), system error: 'Operation not permitted'",
                () -> Unix.setUser0("root"));
        c.raises("setGroup0(\"0\") without privilege", IllegalArgumentException.class,
                "Cannot setgid(\"0\"), system error: 'Operation not permitted'",
                () -> Unix.setGroup0("0"));
        c.eq("identity unchanged after refusals", "12 12 12 12", idsOfAllThreads("Uid:"));
        System.exit(c.finish());
    }
}
