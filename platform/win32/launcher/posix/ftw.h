// nftw for removing trees: a depth-first walk over the C runtime's
// directory functions.
#ifndef TW_WIN_FTW_H
#define TW_WIN_FTW_H

#include <sys/stat.h>

#define FTW_F 0
#define FTW_D 1
#define FTW_DNR 2
#define FTW_NS 3
#define FTW_DP 5
#define FTW_PHYS 1
#define FTW_DEPTH 8

struct FTW {
  int base;
  int level;
};

#ifdef __cplusplus
extern "C" {
#endif
// Visits every entry below path (directories after their contents when
// FTW_DEPTH is given); stops at the first non-zero result of fn.
int nftw(const char* path, int (*fn)(const char*, const struct stat*, int, struct FTW*), int maxfds,
         int flags);
#ifdef __cplusplus
}
#endif

#endif  // TW_WIN_FTW_H
