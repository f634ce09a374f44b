// flock over LockFileEx on the descriptor's Windows handle.
#ifndef TW_WIN_SYS_FILE_H
#define TW_WIN_SYS_FILE_H

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#ifdef __cplusplus
extern "C" {
#endif
// 0, or -1 with errno EWOULDBLOCK when LOCK_NB finds the file locked.
int flock(int fd, int operation);
#ifdef __cplusplus
}
#endif

#endif  // TW_WIN_SYS_FILE_H
