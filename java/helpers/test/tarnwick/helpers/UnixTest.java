package tarnwick.helpers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.function.Executable;
import tarnwick.platform.Unix;

/**
 * The twunix natives, by number. They change the identity of the whole JVM
 * for good, so the tests run in order in a JVM of their own, started as root
 * with the supplementary group 0, and give root up on the way.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class UnixTest {
    static Path rootGroupFile;

    static void raises(Class<? extends Throwable> type, String message, Executable call) {
        assertEquals(message, assertThrows(type, call).getMessage());
    }

    @BeforeAll
    static void startAsRootWithRootsGroup() throws Exception {
        assertTrue(Identity.isRoot(), "run as root");
        assertTrue((" " + Identity.ofAllThreads("Groups:") + " ").contains(" 0 "),
                "started with the supplementary group 0");
        rootGroupFile = Identity.groupFile(Files.createTempDirectory("twunix"), "root-group", "root");
    }

    @Test
    @Order(1)
    void refusalsChangeNothing() throws Exception {
        raises(NullPointerException.class, "null user string", () -> Unix.setUser0(null));
        raises(NullPointerException.class, "null group string", () -> Unix.setGroup0(null));
        raises(IllegalArgumentException.class, "setuid: no such user: 'tw-no-such-user'",
                () -> Unix.setUser0("tw-no-such-user"));
        raises(IllegalArgumentException.class, "setgid: no such group: 'tw-no-such-group'",
                () -> Unix.setGroup0("tw-no-such-group"));
        // An id too large for the system is refused, never wrapped around to 0.
        raises(IllegalArgumentException.class, "setuid: No such user id: '4294967296'",
                () -> Unix.setUser0("4294967296"));
        raises(IllegalArgumentException.class, "setuid: No such user id: '4294967295'",
                () -> Unix.setUser0("4294967295"));
        raises(IllegalArgumentException.class, "setgid: No such group id: '99999999999999999999'",
                () -> Unix.setGroup0("99999999999999999999"));
        // A name too long for the message buffer: the message is cut to 1023 characters.
        String message = assertThrows(IllegalArgumentException.class,
                () -> Unix.setUser0("n".repeat(3000))).getMessage();
        assertEquals(1023, message.length());
        assertTrue(message.startsWith("setuid: no such user: 'nnn"));
        assertEquals("0 0 0 0", Identity.ofAllThreads("Uid:"));
        assertEquals("0", Identity.ofAllThreads("Groups:"));
    }

    @Test
    @Order(2)
    void changingTheGroupDropsTheSupplementaryGroupsInEveryThread() throws Exception {
        assertTrue(Unix.setUser0("0"), "setUser0(\"0\") as root");
        assertTrue(Unix.setGroup0("daemon"));
        assertEquals("1 1 1 1", Identity.ofAllThreads("Gid:"));
        assertEquals("", Identity.ofAllThreads("Groups:"));
        assertTrue(Unix.setGroup0("12abc"));
        assertEquals("12 12 12 12", Identity.ofAllThreads("Gid:"), "read up to the first non-digit");
    }

    @Test
    @Order(3)
    void aUserIdWithoutEntryLeavesNoGroupAndNoAccessThroughRootsGroup() throws Exception {
        assertTrue(Unix.setUser0("12abc"));
        assertEquals("12 12 12 12", Identity.ofAllThreads("Uid:"));
        assertEquals("", Identity.ofAllThreads("Groups:"));
        assertFalse(Identity.canWrite(rootGroupFile), "a file of root's group, mode 0660");
    }

    @Test
    @Order(4)
    void withoutRootEverySwitchIsRefusedWithTheSystemsReason() throws Exception {
        raises(IllegalArgumentException.class,
                "Cannot setuid(\"0\"), system error: 'Operation not permitted'",
                () -> Unix.setUser0("0"));
        raises(IllegalArgumentException.class,
                "Cannot setuid(\"root\"), system error: 'Operation not permitted'",
                () -> Unix.setUser0("root"));
        raises(IllegalArgumentException.class,
                "Cannot setgid(\"0\"), system error: 'Operation not permitted'",
                () -> Unix.setGroup0("0"));
        assertEquals("12 12 12 12", Identity.ofAllThreads("Uid:"));
        assertEquals("", Identity.ofAllThreads("Groups:"));
    }
}
