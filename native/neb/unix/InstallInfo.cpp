// Install-step platform parts on Unix.
#include "InstallInfo.h"

#include "nebmain.h"

// An empty path gives false, because its first byte is then the terminating NUL.
bool sysIsAbsolutePath(const char* path) { return path[0] == '/'; }

std::string sysProgramFileName(const char* name) { return name; }

// The console dialogue writes into dir only once the user confirms a directory.
void sysQueryInstallDir(char* dir, const char* packageName) {
  getInstallDirFromUser(dir, packageName);
}

void sysCreateShortcuts(Properties*, const char*, const char*, const char*, int) {}
