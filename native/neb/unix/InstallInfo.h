// The platform parts of the install step: path rules, the installed
// program's file name, the install-directory question and shortcuts.
#ifndef NEB_INSTALLINFO_H
#define NEB_INSTALLINFO_H

#include <string>

#include "Properties.h"

// True when path is absolute: it begins with "/" on Unix.
bool sysIsAbsolutePath(const char* path);

// The file name the installed program gets for the name asked for;
// unchanged on Unix.
std::string sysProgramFileName(const char* name);

// Lets the user change the install directory in dir (NEB_MAX_PATH bytes):
// the console dialogue on Unix.
void sysQueryInstallDir(char* dir, const char* packageName);

// Start-menu and desktop shortcuts to the installed program; Unix has
// none.
void sysCreateShortcuts(Properties* props, const char* program, const char* binDir,
                        const char* archive, int entries);

#endif  // NEB_INSTALLINFO_H
