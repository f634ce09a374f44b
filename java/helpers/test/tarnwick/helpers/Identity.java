package tarnwick.helpers;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.stream.Collectors;

/** What the kernel says about the identity of this JVM, thread by thread. */
final class Identity {
    private Identity() {}

    /**
     * One field of every thread's status ("Uid:", "Gid:" or "Groups:"), the
     * same in all of them; "threads differ: ..." when they are not.
     */
    static String ofAllThreads(String field) throws IOException {
        String seen = null;
        int threads = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path task : tasks) {
                for (String line : Files.readAllLines(task.resolve("status"))) {
                    if (line.startsWith(field)) {
                        String ids = line.substring(field.length()).trim().replaceAll("\\s+", " ");
                        if (field.equals("Groups:")) {
                            ids = Arrays.stream(ids.split(" ")).filter(s -> !s.isEmpty())
                                    .mapToInt(Integer::parseInt).sorted().mapToObj(Integer::toString)
                                    .collect(Collectors.joining(" "));
                        }
                        if (seen != null && !seen.equals(ids)) {
                            return "threads differ: " + seen + " / " + ids;
                        }
                        seen = ids;
                        threads++;
                    }
                }
            }
        }
        if (threads < 2) {
            throw new IllegalStateException("expected the JVM's many threads, saw " + threads);
        }
        return seen;
    }

    static boolean isRoot() throws IOException {
        return ofAllThreads("Uid:").startsWith("0 ");
    }

    /** A file owned by root and `group`, mode 0660, in a directory everyone may enter. */
    static Path groupFile(Path dir, String name, String group) throws IOException {
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path f = Files.writeString(dir.resolve(name), "");
        GroupPrincipal g = f.getFileSystem().getUserPrincipalLookupService()
                .lookupPrincipalByGroupName(group);
        Files.getFileAttributeView(f, PosixFileAttributeView.class).setGroup(g);
        Files.setPosixFilePermissions(f, PosixFilePermissions.fromString("rw-rw----"));
        return f;
    }

    /** True when this process may open `f` for writing. */
    static boolean canWrite(Path f) throws IOException {
        try {
            Files.newOutputStream(f, StandardOpenOption.APPEND).close();
            return true;
        } catch (AccessDeniedException e) {
            return false;
        }
    }
}
