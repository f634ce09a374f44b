// What this library calls in the launcher's Windows platform layer, which
// every program that links the library links too.
#ifndef NEB_WIN_UI_LAUNCHER_PLATFORM_H
#define NEB_WIN_UI_LAUNCHER_PLATFORM_H

// Creates path with every missing parent; 0, or -1 when it cannot.
int sysMkdirs(const char* path, int mode);

#endif  // NEB_WIN_UI_LAUNCHER_PLATFORM_H
