// The sample library package: proves a dependency's jar is on the class path.
package tarnwick.sample.lib;

public final class Greeter {
  private Greeter() {}

  public static String greet(String who) {
    return "Hello, " + who + ", from the greet library";
  }
}
