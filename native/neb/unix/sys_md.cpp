// Program location and directory creation on Unix.
#include "sys_md.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "util.h"

static_assert(PATH_MAX <= NEB_MAX_PATH, "realpath writes up to PATH_MAX bytes");

char* sysExeName(const char* path, char* buf) {
  char joined[NEB_MAX_PATH];
  try {
    if (path[0] == '/') {
      util_path_copy(joined, path);
    } else {
      if (!getcwd(joined, sizeof joined)) return nullptr;
      util_path_append(joined, path);
    }
  } catch (const NebError&) {
    return nullptr;
  }
  char* found = realpath(joined, buf);
  // A bare name that is not in the current directory was found through PATH
  // by the shell: the kernel knows where the running program is.
  if (!found && strchr(path, '/') == nullptr) found = realpath("/proc/self/exe", buf);
  return found;
}

namespace {

// mkdir that accepts an existing directory.
bool makeOne(const char* dir) {
  if (mkdir(dir, 0777) == 0) return true;
  int err = errno;
  struct stat st;
  if (err == EEXIST && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return false;
}

}  // namespace

int sysMkdirs(const char* path, int /*mode*/) {
  char copy[NEB_MAX_PATH];
  if (strlen(path) >= sizeof copy) {
    neb_report_failure2("cannot make directory:", "path too long", __LINE__, "unix/sys_md");
    return -1;
  }
  strcpy(copy, path);
  for (char* p = copy[0] ? copy + 1 : copy; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    bool ok = makeOne(copy);
    *p = '/';
    if (!ok) return -1;
  }
  if (!makeOne(copy)) {
    neb_report_failure2("cannot make directory:", copy, __LINE__, "unix/sys_md");
    return -1;
  }
  return 0;
}

std::string sysFileNameProblem(const std::string&) { return std::string(); }
