package tarnwick.helpers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import tarnwick.platform.Unix;

/**
 * A root JVM that may change its user id but not its groups (started
 * without the capability CAP_SETGID): becoming another user would keep
 * root's groups, so the switch is refused and nothing changes.
 */
class UnixNoGroupPrivilegeTest {
    @Test
    void userSwitchThatCannotTakeTheGroupsAlongIsRefused() throws Exception {
        assertTrue(Identity.isRoot(), "run as root");
        assertEquals("0", Identity.ofAllThreads("Groups:"));
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> Unix.setUser0("twuser"));
        assertEquals("Cannot set the groups for setuid(\"twuser\"), system error: "
                + "'Operation not permitted'", e.getMessage());
        assertEquals("0 0 0 0", Identity.ofAllThreads("Uid:"));
        assertEquals("0", Identity.ofAllThreads("Groups:"));
    }
}
