// The few POSIX names the launcher's shared sources use that the Windows C
// runtime lacks, mapped onto the Windows API (posix_compat.cpp). Included
// first in every launcher source of the Windows build.
#ifndef TW_WIN_NEB_POSIX_COMPAT_H
#define TW_WIN_NEB_POSIX_COMPAT_H

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every open() of the launcher passes O_CLOEXEC: on Windows it also asks
// for binary mode, so that no file is read or written with CR LF
// translation, and keeps the descriptor from child processes.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

// Windows has no symbolic links the launcher could meet in its own trees.
#define lstat(path, st) stat(path, st)
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

// The environment, copied into the C runtime's own.
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);

// Permission bits do not exist on Windows: accepted and ignored.
int fchmod(int fd, mode_t mode);

// Tuning of the glibc allocator: nothing to tune.
#define M_TRIM_THRESHOLD (-1)
#define M_MMAP_THRESHOLD (-3)
int mallopt(int param, int value);

// Read-ahead hints: Windows reads ahead by itself.
#define POSIX_FADV_SEQUENTIAL 2
static inline int posix_fadvise(int, off_t, off_t, int) { return 0; }

// The CPUs the process may use: not asked; callers fall back to the
// number of processors.
typedef struct {
  int unused;
} cpu_set_t;
#define CPU_COUNT(set) 0
static inline int sched_getaffinity(int, size_t, cpu_set_t*) { return -1; }

// Hard links (NTFS), for keeping the old version of a replaced file.
#define AT_FDCWD (-100)
int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);

#ifdef __cplusplus
}
#endif

#endif  // TW_WIN_NEB_POSIX_COMPAT_H
