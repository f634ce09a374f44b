package tarnwick.helpers;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import tarnwick.platform.SunVM;

/**
 * The twdump natives. Run with standard error in a regular file (the test
 * reads back what the natives wrote there), with
 * --add-opens java.base/java.io=ALL-UNNAMED, and with the argument "plain"
 * or "monitors" naming the library variant loaded.
 */
public final class DumpTest {
    static final String HEADING = "THREAD DUMP FROM JVM:\n\n\n";
    static final String PROBE = "tw-dump-probe";

    private static Path stderrFile;
    private static long stderrSeen;

    /** What arrived on standard error since the last call. */
    private static String newStderr() throws Exception {
        System.err.flush();
        byte[] all = Files.readAllBytes(stderrFile);
        String s = new String(all, (int) stderrSeen, (int) (all.length - stderrSeen), StandardCharsets.UTF_8);
        stderrSeen = all.length;
        return s;
    }

    private static String stderrTarget() throws Exception {
        return Files.readSymbolicLink(Paths.get("/proc/self/fd/2")).toString();
    }

    /** The file descriptor {@code fd} is open on, or null when it is closed. */
    private static Path openFile(int fd) {
        try {
            return Files.readSymbolicLink(Paths.get("/proc/self/fd/" + fd));
        } catch (Exception e) {
            return null;
        }
    }

    private static Field fdField() throws Exception {
        Field f = FileDescriptor.class.getDeclaredField("fd");
        f.setAccessible(true);
        return f;
    }

    public static void main(String[] args) throws Exception {
        boolean monitors = args.length > 0 && args[0].equals("monitors");
        Check c = new Check();
        stderrFile = Paths.get(stderrTarget());
        if (!Files.isRegularFile(stderrFile)) {
            System.out.println("FAIL standard error must be a regular file, is " + stderrFile);
            System.exit(1);
        }
        newStderr();

        // A named thread that holds a lock, so the dump has something known to show.
        Object lock = new Object();
        java.util.concurrent.CountDownLatch held = new java.util.concurrent.CountDownLatch(1);
        Thread probe = new Thread(() -> {
            synchronized (lock) {
                held.countDown();
                try {
                    Thread.sleep(60_000);
                } catch (InterruptedException e) {
                    // end of the test
                }
            }
        }, PROBE);
        probe.setDaemon(true);
        probe.start();
        held.await();
        Path dir = Files.createTempDirectory("twdump-test");
        String before = stderrTarget();

        // Into a file: heading, then real thread entries; standard error comes back.
        Path out = dir.resolve("dump.txt");
        Files.write(out, "old content that must go".getBytes(StandardCharsets.UTF_8));
        SunVM.fileThreadDump0(out.toString());
        String dump = Files.readString(out);
        c.isTrue("file starts with the heading", dump.startsWith(HEADING));
        c.isTrue("file holds the probe thread", dump.contains("\"" + PROBE + "\""));
        c.isTrue("file holds the main thread", dump.contains("\"main\""));
        c.isTrue("probe shown holding its lock", dump.contains("- locked <"));
        c.isTrue("old content gone", !dump.contains("old content"));
        c.eq("lock and monitor section only in the monitors build", monitors,
                dump.contains("Locked ownable synchronizers:"));
        c.eq("file permissions", "rw-r--r--",
                java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(out)));
        c.eq("standard error back in place", before, stderrTarget());
        c.eq("nothing on standard error from a file dump", "", newStderr());
        System.err.println("after-dump marker");
        c.eq("standard error usable", "after-dump marker\n", newStderr());
        c.isTrue("marker not in the dump file", !Files.readString(out).contains("marker"));

        // A path in a missing directory: one message, no redirection.
        SunVM.fileThreadDump0(dir.resolve("missing/dump.txt").toString());
        c.eq("missing directory", "DumpStackServlet: !open: No such file or directory\n", newStderr());
        c.eq("standard error unchanged", before, stderrTarget());

        // Null arguments: "NULL arg" and the system's text, nothing else.
        SunVM.fileThreadDump0(null);
        String nullPath = newStderr();
        c.isTrue("null path message", nullPath.startsWith("NULL arg: ") && nullPath.endsWith("\n")
                && nullPath.indexOf('\n') == nullPath.length() - 1);
        SunVM.fdThreadDump0(null);
        String nullFd = newStderr();
        c.isTrue("null descriptor message", nullFd.startsWith("NULL arg: ")
                && nullFd.indexOf('\n') == nullFd.length() - 1);

        // Into a descriptor: the object's field holds the descriptor plus one;
        // the descriptor is closed afterwards.
        Path fdOut = dir.resolve("fd.txt");
        FileOutputStream stream = new FileOutputStream(fdOut.toFile());
        int fd = fdField().getInt(stream.getFD());
        c.eq("descriptor open on the file before", fdOut, openFile(fd));
        FileDescriptor arg = new FileDescriptor();
        fdField().setInt(arg, fd + 1);
        SunVM.fdThreadDump0(arg);
        c.isTrue("descriptor closed", !fdOut.equals(openFile(fd)));
        fdField().setInt(stream.getFD(), -1);  // the stream no longer owns it
        stream.close();
        String fdDump = Files.readString(fdOut);
        c.isTrue("descriptor dump heading", fdDump.startsWith(HEADING));
        c.isTrue("descriptor dump has the probe", fdDump.contains("\"" + PROBE + "\""));
        c.eq("standard error back after the descriptor dump", before, stderrTarget());
        c.eq("nothing on standard error from a descriptor dump", "", newStderr());

        // A field of -1 means no descriptor: nothing happens.
        FileDescriptor none = new FileDescriptor();
        fdField().setInt(none, -1);
        SunVM.fdThreadDump0(none);
        c.eq("no descriptor", "", newStderr());

        // To standard error itself: the dump without a heading.
        SunVM.threadDump0();
        String direct = newStderr();
        c.isTrue("dump on standard error", direct.contains("\"" + PROBE + "\""));
        c.isTrue("no heading on standard error", !direct.contains("THREAD DUMP FROM JVM:"));

        probe.interrupt();
        Files.deleteIfExists(out);
        Files.deleteIfExists(fdOut);
        Files.deleteIfExists(dir);
        System.exit(c.finish());
    }
}
