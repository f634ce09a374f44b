// The sample application: reports what the launcher handed it.
package tarnwick.sample;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Map;
import java.util.TreeMap;
import tarnwick.sample.lib.Greeter;

public final class Hello {
  private Hello() {}

  public static void main(String[] args) throws Exception {
    StringBuilder out = new StringBuilder("== hello run ==\n");
    out.append(Greeter.greet(System.getProperty("sample.who", "world"))).append('\n');
    for (String a : args) {
      out.append("arg=").append(a).append('\n');
    }
    Map<String, String> props = new TreeMap<>();
    for (String k : System.getProperties().stringPropertyNames()) {
      if (k.startsWith("neb.") || k.startsWith("sample.")) {
        props.put(k, System.getProperty(k));
      }
    }
    for (Map.Entry<String, String> e : props.entrySet()) {
      out.append("prop=").append(e.getKey()).append('=').append(e.getValue()).append('\n');
    }
    out.append("classpath=").append(System.getProperty("java.class.path")).append('\n');
    out.append("java.home=").append(System.getProperty("java.home")).append('\n');
    out.append("cwd=").append(Paths.get("").toAbsolutePath()).append('\n');
    System.out.print(out);
    System.out.flush();

    String restart = System.getProperty("sample.restartOnce");
    if (restart != null) {
      Path marker = Paths.get(restart);
      if (!Files.exists(marker)) {
        Files.createFile(marker);
        System.out.println("asking the launcher for a restart");
        System.exit(90);
      }
    }
  }
}
