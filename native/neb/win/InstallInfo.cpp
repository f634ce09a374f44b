// The Windows path rules and program name of the install step.
#include "InstallInfo.h"

#include <strings.h>
#include <cctype>
#include <cstring>

#include "nebmain.h"

bool sysIsAbsolutePath(const char* path) {
  // A leading separator alone makes a path absolute, so "\\dir" passes, while "C:dir" does not.
  if (path[0] == '/' || path[0] == '\\') return true;
  return isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

std::string sysProgramFileName(const char* name) {
  size_t n = strlen(name);
  // The suffix test ignores case, so "APP.EXE" is returned as given and "app" becomes "app.exe".
  if (n >= 4 && strcasecmp(name + n - 4, ".exe") == 0) return name;
  return std::string(name) + ".exe";
}

void sysQueryInstallDir(char* dir, const char* packageName) {
  getInstallDirFromUser(dir, packageName);
}
