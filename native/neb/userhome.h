// The user's home directory as the launcher finds it.
#ifndef NEB_USERHOME_H
#define NEB_USERHOME_H

#include <string>

// Writes the user's home directory into buf: HOME when it is usable (a
// readable and writable directory, or one that can be created); else
// HOMEPATH when it begins with a drive letter; else HOMEDRIVE joined with
// HOMEPATH when usable; else the platform's last resort ("/tmp" on Unix; on
// Windows the root of the drive that holds the Windows directory when
// usable, else "C:\\TEMP"). A value too long for buf is skipped.
// REQUIRES: buf holds NEB_MAX_PATH bytes.
void getUserHome(char* buf);

// Platform parts (unix/userhome.cpp, win/userhome.cpp):
// True when dir is a directory the launcher can read and write, or one it
// could create.
bool sysUsableHomeDir(const std::string& dir);
// Writes the last resort into buf (NEB_MAX_PATH bytes).
void sysLastResortHome(char* buf);

#endif  // NEB_USERHOME_H
