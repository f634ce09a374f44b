package tarnwick.neb.internal;

/** The launcher's natives as a hosted program sees them. */
public final class Environment {
    private Environment() {}

    public static native String[] getBootstrapArgv();

    public static native void setBootstrapArgv(String[] argv);

    public static native String getenv(String name);

    public static native void putenv(String text);

    public static native void exitRestart();
}
