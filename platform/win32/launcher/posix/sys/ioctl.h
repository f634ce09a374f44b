// Terminal size requests: not answered on Windows, so callers use their
// default width.
#ifndef TW_WIN_SYS_IOCTL_H
#define TW_WIN_SYS_IOCTL_H

#define TIOCGWINSZ 0x5413

struct winsize {
  unsigned short ws_row;
  unsigned short ws_col;
  unsigned short ws_xpixel;
  unsigned short ws_ypixel;
};

static inline int ioctl(int, unsigned long, ...) { return -1; }

#endif  // TW_WIN_SYS_IOCTL_H
