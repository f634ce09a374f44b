// The POSIX names of neb_posix_compat.h and the headers beside it, over the
// Windows API.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "ftw.h"
#include "neb_posix_compat.h"
#include "sys/file.h"

extern "C" {

// Rejects a null or empty name, or one containing '=', with EINVAL; when overwrite is zero an
// existing variable is left unchanged and the call still returns 0.
int setenv(const char* name, const char* value, int overwrite) {
  if (!name || !*name || strchr(name, '=')) {
    errno = EINVAL;
    return -1;
  }
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// _putenv_s with an empty value removes the variable from the C runtime's environment.
int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

int fchmod(int, mode_t) { return 0; }

int mallopt(int, int) { return 1; }

// Both directory descriptors and the flags are ignored, so the paths are used as given; every
// failure is reported as EACCES.
int linkat(int, const char* oldpath, int, const char* newpath, int) {
  if (CreateHardLinkA(newpath, oldpath, nullptr)) return 0;
  errno = EACCES;
  return -1;
}

int flock(int fd, int operation) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // The zeroed OVERLAPPED puts the range start at offset 0, and with both length halves at
  // MAXDWORD the lock covers the whole file; unlocking must name that same range.
  OVERLAPPED at{};
  // LOCK_UN is tested first, so it wins over any other bit passed with it.
  if (operation & LOCK_UN) return UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at) ? 0 : -1;
  DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  // Without LOCK_NB, LockFileEx waits until the lock is granted.
  if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return 0;
  errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EACCES;
  return -1;
}

}  // extern "C"

namespace {

// where.base is the offset of the last path component: for "a\b\c" the last separator is at 3, so
// base is 4.
int walk(const std::string& path, int level,
         int (*fn)(const char*, const struct stat*, int, struct FTW*), int flags) {
  struct stat st;
  size_t sep = path.find_last_of("/\\");
  FTW where{sep == std::string::npos ? 0 : static_cast<int>(sep + 1), level};
  if (stat(path.c_str(), &st) != 0) return fn(path.c_str(), &st, FTW_NS, &where);
  if (!S_ISDIR(st.st_mode)) return fn(path.c_str(), &st, FTW_F, &where);
  if (!(flags & FTW_DEPTH)) {
    if (int rc = fn(path.c_str(), &st, FTW_D, &where)) return rc;
  }
  // If opendir fails without FTW_DEPTH, the directory has already been reported as FTW_D and the
  // walk goes on with 0.
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      if (int rc = walk(path + "\\" + e->d_name, level + 1, fn, flags)) {
        closedir(d);
        return rc;
      }
    }
    closedir(d);
  } else if (flags & FTW_DEPTH) {
    return fn(path.c_str(), &st, FTW_DNR, &where);
  }
  return (flags & FTW_DEPTH) ? fn(path.c_str(), &st, FTW_DP, &where) : 0;
}

}  // namespace

// maxfds is ignored; the walk holds one open directory per level of depth.
extern "C" int nftw(const char* path, int (*fn)(const char*, const struct stat*, int, struct FTW*),
                    int, int flags) {
  return walk(path, 0, fn, flags);
}
