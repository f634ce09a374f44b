package tarnwick.platform;

import java.io.FileDescriptor;

/**
 * Writes a dump of the VM's threads (library twdump, or twdump_monitors for
 * the variant that adds lock and monitor information; choose it with the
 * system property tarnwick.twdump.library).
 */
public final class SunVM {
    static {
        System.loadLibrary(System.getProperty("tarnwick.twdump.library", "twdump"));
    }

    private SunVM() {}

    /** Dumps to the process's standard error. */
    public static native void threadDump0();

    /** Dumps into the file {@code path}, created or emptied, after a heading line. */
    public static native void fileThreadDump0(String path);

    /**
     * Dumps into the descriptor {@code descriptor} holds, after a heading
     * line; the descriptor stays open.
     */
    public static native void fdThreadDump0(FileDescriptor descriptor);
}
