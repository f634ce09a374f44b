package tarnwick.platform;

/**
 * Switches the user and group of the server process (library twunix). A
 * server started as the superuser calls these once it holds its privileged
 * resources. The switch applies to every thread of the process; a privileged
 * process takes the new identity's supplementary groups along.
 */
public final class Unix {
    static {
        System.loadLibrary("twunix");
    }

    private Unix() {}

    /** Sets the process's user id from a user name or a decimal id; true when it was set. */
    public static native boolean setUser0(String user);

    /** Sets the process's group id from a group name or a decimal id; true when it was set. */
    public static native boolean setGroup0(String group);
}
