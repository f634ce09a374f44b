// fork/execv/waitpid in place of the shell, and exec of the first command
// line for the restart.
#include "launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug.h"
#include "nebmain.h"
#include "savedargv.h"

namespace {

// Ignores SIGINT and SIGQUIT for its lifetime and remembers what was there.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &oldInt);
    sigaction(SIGQUIT, &ign, &oldQuit);
  }
  ~IgnoreInterrupts() { restore(); }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;
  void restore() {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
  }

 private:
  struct sigaction oldInt {};
  struct sigaction oldQuit {};
};

// The open descriptors, in increasing order: from /proc/self/fd where there
// is one, else by asking each possible descriptor.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
      char* end;
      long fd = strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && fd != own) fds.push_back(static_cast<int>(fd));
    }
    closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
  }
  struct rlimit lim;
  int max = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                ? static_cast<int>(lim.rlim_cur)
                : 65536;
  for (int fd = 0; fd < max; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
  return fds;
}

// The descriptors the launcher was started with (before main runs): a
// restart passes these on, as the first start got them, and nothing that
// this run opened (the in-process runtime opens files without
// close-on-exec, which every generation would otherwise add to).
const std::vector<int>& inheritedDescriptors() {
  static const std::vector<int> fds = openDescriptors();
  return fds;
}
const bool kInheritedNoted = (inheritedDescriptors(), true);

void closeOnRestart() {
  const std::vector<int>& keep = inheritedDescriptors();
  for (int fd : openDescriptors()) {
    if (fd <= 2 || std::binary_search(keep.begin(), keep.end(), fd)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

int sysRunAndWait(const std::vector<std::string>& argv) {
  // The vector of pointers is built before fork: the child only execs.
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (const std::string& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);

  fflush(stdout);
  fflush(stderr);
  IgnoreInterrupts guard;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    guard.restore();
    execv(ptrs[0], ptrs.data());
    int err = errno;
    // Only async-signal-safe calls here: write, then _exit.
    const char head[] = "cannot exec ";
    const char* msg = strerror(err);
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, ptrs[0], strlen(ptrs[0]));
    (void)!write(2, ": ", 2);
    (void)!write(2, msg, strlen(msg));
    (void)!write(2, "\n", 1);
    _exit(127);
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void sysRestartLauncher() {
  fflush(stdout);
  fflush(stderr);
  // A copy taken under the saved line's lock: a replacement from another
  // thread cannot change it half way.
  std::vector<std::string> args = savedArgvSnapshot();
  if (!args.empty()) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // With -r the launcher now runs in the package directory; relative
    // arguments (-d, the default "." included) belong to the first one.
    if (const char* dir = initialWorkingDir()) {
      if (chdir(dir) != 0) {
        int err = errno;
        tell_dbg("cannot return to the starting directory %s: '%s'\n", dir, strerror(err));
        throw NebExit{1};
      }
    }
    (void)kInheritedNoted;
    closeOnRestart();
    execv(argv[0], argv.data());
    // A launcher started through PATH whose location could not be resolved
    // is found the way the shell found it.
    if (!strchr(argv[0], '/')) execvp(argv[0], argv.data());
  }
  int err = errno;
  tell_dbg("exec() failed: errno=%d '%s'\n", err, strerror(err));
  throw NebExit{1};
}
