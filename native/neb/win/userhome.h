// The user's home directory as the launcher finds it on Windows.
#ifndef NEB_USERHOME_H
#define NEB_USERHOME_H

// Writes the user's home directory into buf: HOME when it is usable (a
// readable and writable directory, or one that can be created); else
// HOMEPATH when it begins with a drive letter; else HOMEDRIVE joined with
// HOMEPATH when usable; else the root of the drive that holds the Windows
// directory when usable; else "C:\\TEMP".
// REQUIRES: buf holds NEB_MAX_PATH bytes.
void getUserHome(char* buf);

#endif  // NEB_USERHOME_H
