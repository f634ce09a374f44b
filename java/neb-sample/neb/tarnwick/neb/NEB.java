// A minimal stand-in for the launcher's Java library: the host that Applet
// packages are started through. It reports what it was started with.
package tarnwick.neb;

public final class NEB {
  private NEB() {}

  public static void main(String[] args) {
    System.out.println("== applet host ==");
    System.out.println("applet=" + System.getProperty("neb.package.0"));
    System.out.println("prop=neb.update=" + System.getProperty("neb.update"));
    System.out.println("prop=neb.progress=" + System.getProperty("neb.progress"));
    System.out.println("classpath=" + System.getProperty("java.class.path"));
    System.out.println("args=" + args.length);
  }
}
