// Finding the user's home directory on Windows.
#include "userhome.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys_md.h"
#include "util.h"

namespace {

// A directory the launcher can read and write: an existing one that is
// not read-only, or one it creates.
bool usableDir(const std::string& dir) {
  DWORD attrs = GetFileAttributesA(dir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES)
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_READONLY);
  return sysMkdirs(dir.c_str(), 0777) == 0;
}

bool fits(const std::string& s) { return s.size() < NEB_MAX_PATH; }

}  // namespace

void getUserHome(char* buf) {
  const char* home = getenv("HOME");
  if (home && fits(home) && usableDir(home)) {
    strcpy(buf, home);
    return;
  }
  const char* homePath = getenv("HOMEPATH");
  if (homePath && isalpha(static_cast<unsigned char>(homePath[0])) && homePath[1] == ':' &&
      fits(homePath)) {
    strcpy(buf, homePath);
    return;
  }
  const char* homeDrive = getenv("HOMEDRIVE");
  if (homeDrive && homePath) {
    std::string joined = std::string(homeDrive) + homePath;
    if (fits(joined) && usableDir(joined)) {
      strcpy(buf, joined.c_str());
      return;
    }
  }
  char windows[MAX_PATH];
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n >= 3 && n < sizeof windows) {
    std::string root(windows, 3);  // "C:\"
    if (usableDir(root)) {
      strcpy(buf, root.c_str());
      return;
    }
  }
  strcpy(buf, "C:\\TEMP");
}
