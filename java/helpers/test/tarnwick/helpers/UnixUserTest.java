package tarnwick.helpers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import tarnwick.platform.Unix;

/**
 * A root JVM becomes the user twuser by name, the way a server gives up
 * root: group first, then user. Runs in a JVM of its own with the test user
 * and group files (twuser: 1500, member of twstaff 1600 and twdevs 1601).
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class UnixUserTest {
    static Path rootGroupFile;
    static Path devsFile;
    static Path otherFile;

    @BeforeAll
    static void startAsRootWithRootsGroup() throws Exception {
        assertTrue(Identity.isRoot(), "run as root");
        assertEquals("0", Identity.ofAllThreads("Groups:"), "started with the supplementary group 0");
        Path dir = Files.createTempDirectory("twunix");
        rootGroupFile = Identity.groupFile(dir, "root-group", "root");
        devsFile = Identity.groupFile(dir, "devs", "twdevs");
        otherFile = Identity.groupFile(dir, "other", "twother");
    }

    @Test
    @Order(1)
    void groupFirst() throws Exception {
        assertTrue(Unix.setGroup0("twuser"));
        assertEquals("1500 1500 1500 1500", Identity.ofAllThreads("Gid:"));
        assertEquals("", Identity.ofAllThreads("Groups:"));
    }

    @Test
    @Order(2)
    void thenTheUserWithItsOwnGroupsInEveryThread() throws Exception {
        assertTrue(Unix.setUser0("twuser"));
        assertEquals("1500 1500 1500 1500", Identity.ofAllThreads("Uid:"));
        assertEquals("1500 1600 1601", Identity.ofAllThreads("Groups:"));
        assertFalse(Identity.canWrite(rootGroupFile), "root's group is gone");
        assertTrue(Identity.canWrite(devsFile), "a group the user is a member of");
        assertFalse(Identity.canWrite(otherFile), "a group the user is not a member of");
    }
}
