package tarnwick.servlet;

/**
 * Reads and changes the environment of the server process itself (library
 * twenv). Unlike System.getenv, which is a snapshot taken at start-up, these
 * see the live environment; child processes inherit its changes.
 */
public final class Env {
    static {
        System.loadLibrary("twenv");
    }

    private Env() {}

    /** The value of variable {@code name}, or null when it is not set. */
    public static native String globalGetenv(String name);

    /** Sets a variable from "name=value"; IllegalArgumentException without '='. */
    public static native void globalPutenv(String assignment);

    /** Entry number {@code index} ("name=value"), or null past the end. */
    public static native String getenvIndex(int index);
}
