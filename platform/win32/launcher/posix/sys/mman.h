// Memory-mapped files are not offered on Windows in this layer: mmap always
// fails, and the launcher reads the file instead.
#ifndef TW_WIN_SYS_MMAN_H
#define TW_WIN_SYS_MMAN_H

#include <stddef.h>
#include <sys/types.h>

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_FAILED ((void*)-1)

static inline void* mmap(void*, size_t, int, int, int, off_t) { return MAP_FAILED; }
static inline int munmap(void*, size_t) { return 0; }

#endif  // TW_WIN_SYS_MMAN_H
