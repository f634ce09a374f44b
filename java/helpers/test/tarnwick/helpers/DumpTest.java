package tarnwick.helpers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import tarnwick.platform.SunVM;

/**
 * The twdump natives. Run with standard error in a regular file (the tests
 * read back what the natives wrote there) and with
 * --add-opens java.base/java.io=ALL-UNNAMED. The system property
 * tarnwick.twdump.library names the library variant loaded.
 */
class DumpTest {
    static final String HEADING = "THREAD DUMP FROM JVM:\n\n\n";
    static final String PROBE = "tw-dump-probe";
    static final String DUMP_START = "Full thread dump ";

    static Path stderrFile;
    static long stderrSeen;
    static String stderrBefore;
    static Thread probe;

    @TempDir
    Path dir;

    /** What arrived on standard error since the last call. */
    static String newStderr() throws Exception {
        System.err.flush();
        byte[] all = Files.readAllBytes(stderrFile);
        String s = new String(all, (int) stderrSeen, (int) (all.length - stderrSeen),
                StandardCharsets.UTF_8);
        stderrSeen = all.length;
        return s;
    }

    static String stderrTarget() throws Exception {
        return Files.readSymbolicLink(Paths.get("/proc/self/fd/2")).toString();
    }

    /** The file descriptor {@code fd} is open on, or null when it is closed. */
    static Path openFile(int fd) {
        try {
            return Files.readSymbolicLink(Paths.get("/proc/self/fd/" + fd));
        } catch (Exception e) {
            return null;
        }
    }

    static int fdOf(FileDescriptor d) throws Exception {
        Field f = FileDescriptor.class.getDeclaredField("fd");
        f.setAccessible(true);
        return f.getInt(d);
    }

    static FileDescriptor descriptorHolding(int value) throws Exception {
        FileDescriptor d = new FileDescriptor();
        Field f = FileDescriptor.class.getDeclaredField("fd");
        f.setAccessible(true);
        f.setInt(d, value);
        return d;
    }

    static int count(String text, String what) {
        int n = 0;
        for (int i = text.indexOf(what); i >= 0; i = text.indexOf(what, i + 1)) {
            n++;
        }
        return n;
    }

    @BeforeAll
    static void startProbe() throws Exception {
        stderrFile = Paths.get(stderrTarget());
        assertTrue(Files.isRegularFile(stderrFile), "standard error must be a regular file");
        stderrBefore = stderrTarget();
        // A named thread that holds a lock, so the dump has something known to show.
        Object lock = new Object();
        CountDownLatch held = new CountDownLatch(1);
        probe = new Thread(() -> {
            synchronized (lock) {
                held.countDown();
                try {
                    Thread.sleep(600_000);
                } catch (InterruptedException e) {
                    // end of the tests
                }
            }
        }, PROBE);
        probe.setDaemon(true);
        probe.start();
        held.await();
    }

    @AfterAll
    static void stopProbe() {
        probe.interrupt();
    }

    @BeforeEach
    void skipEarlierOutput() throws Exception {
        newStderr();
    }

    @Test
    void fileDumpHasHeadingAndThreadsAndRestoresStandardError() throws Exception {
        boolean monitors = "twdump_monitors".equals(System.getProperty("tarnwick.twdump.library"));
        Path out = dir.resolve("dump.txt");
        Files.write(out, "old content that must go".getBytes(StandardCharsets.UTF_8));
        SunVM.fileThreadDump0(out.toString());
        String dump = Files.readString(out);
        assertTrue(dump.startsWith(HEADING), "heading first");
        assertTrue(dump.contains("\"" + PROBE + "\""), "probe thread");
        assertTrue(dump.contains("\"main\""), "main thread");
        assertTrue(dump.contains("- locked <"), "probe shown holding its lock");
        assertFalse(dump.contains("old content"), "file emptied first");
        assertEquals(monitors, dump.contains("Locked ownable synchronizers:"),
                "lock and monitor section only in the monitors build");
        assertEquals("rw-r--r--", PosixFilePermissions.toString(Files.getPosixFilePermissions(out)));
        assertEquals(stderrBefore, stderrTarget(), "standard error back in place");
        assertEquals("", newStderr(), "nothing on standard error from a file dump");
        System.err.println("after-dump marker");
        assertEquals("after-dump marker\n", newStderr());
        assertFalse(Files.readString(out).contains("marker"));
    }

    @Test
    void missingDirectoryIsReportedAndNothingRedirected() throws Exception {
        SunVM.fileThreadDump0(dir.resolve("missing/dump.txt").toString());
        assertEquals("DumpStackServlet: !open: No such file or directory\n", newStderr());
        assertEquals(stderrBefore, stderrTarget());
    }

    @Test
    void nullArgumentsPrintOneLine() throws Exception {
        SunVM.fileThreadDump0(null);
        SunVM.fdThreadDump0(null);
        String[] lines = newStderr().split("\n", -1);
        assertEquals(3, lines.length, "two lines and nothing after them");
        assertTrue(lines[0].startsWith("NULL arg: "), lines[0]);
        assertTrue(lines[1].startsWith("NULL arg: "), lines[1]);
        assertEquals("", lines[2]);
    }

    @Test
    void descriptorDumpGoesToTheObjectsOwnDescriptorAndLeavesItOpen() throws Exception {
        // Two files opened one after the other: their descriptors are
        // neighbours, so a dump into the wrong one shows.
        Path first = dir.resolve("first.txt");
        Path second = dir.resolve("second.txt");
        try (FileOutputStream a = new FileOutputStream(first.toFile());
                FileOutputStream b = new FileOutputStream(second.toFile())) {
            int fdA = fdOf(a.getFD());
            int fdB = fdOf(b.getFD());
            assertEquals(second, openFile(fdB));
            SunVM.fdThreadDump0(b.getFD());
            assertEquals(first, openFile(fdA), "the other file still open");
            assertEquals(second, openFile(fdB), "the caller's descriptor still open");
            b.write("written after the dump\n".getBytes(StandardCharsets.UTF_8));
        }
        assertEquals("", Files.readString(first), "nothing in the other file");
        String dump = Files.readString(second);
        assertTrue(dump.startsWith(HEADING), "heading first");
        assertTrue(dump.contains("\"" + PROBE + "\""), "probe thread");
        assertTrue(dump.endsWith("written after the dump\n"), "stream usable afterwards");
        assertEquals(stderrBefore, stderrTarget(), "standard error back in place");
        assertEquals("", newStderr(), "nothing on standard error");
    }

    @Test
    void descriptorMinusOneMeansNone() throws Exception {
        SunVM.fdThreadDump0(descriptorHolding(-1));
        assertEquals("", newStderr());
        assertEquals(stderrBefore, stderrTarget());
    }

    @Test
    void dumpToStandardErrorHasNoHeading() throws Exception {
        SunVM.threadDump0();
        String direct = newStderr();
        assertTrue(direct.contains("\"" + PROBE + "\""));
        assertFalse(direct.contains("THREAD DUMP FROM JVM:"));
    }

    @Test
    void concurrentDumpsEachGoWhereTheyWereSentAndStandardErrorComesBack() throws Exception {
        final int rounds = 8;
        Path[] files = {dir.resolve("a.txt"), dir.resolve("b.txt")};
        CyclicBarrier start = new CyclicBarrier(3);
        List<Throwable> errors = new ArrayList<>();
        List<Thread> threads = new ArrayList<>();
        List<List<String>> dumps = List.of(new ArrayList<>(), new ArrayList<>());
        for (int t = 0; t < 3; t++) {
            final int me = t;
            threads.add(new Thread(() -> {
                try {
                    for (int i = 0; i < rounds; i++) {
                        start.await();
                        if (me < 2) {
                            SunVM.fileThreadDump0(files[me].toString());
                            dumps.get(me).add(Files.readString(files[me]));
                        } else {
                            SunVM.threadDump0();
                        }
                    }
                } catch (Throwable e) {
                    synchronized (errors) {
                        errors.add(e);
                    }
                }
            }, "tw-dumper-" + t));
        }
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
        assertEquals(List.of(), errors);
        assertEquals(stderrBefore, stderrTarget(), "standard error back in place");
        for (List<String> perThread : dumps) {
            assertEquals(rounds, perThread.size());
            for (String dump : perThread) {
                assertTrue(dump.startsWith(HEADING), "heading first");
                assertEquals(1, count(dump, HEADING), "one heading");
                assertEquals(1, count(dump, DUMP_START), "exactly one dump in the file");
            }
        }
        String direct = newStderr();
        assertEquals(rounds, count(direct, DUMP_START), "every dump to standard error arrived there");
        assertEquals(0, count(direct, HEADING), "no file dump on standard error");
    }
}
