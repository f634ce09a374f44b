// The Windows parts of finding the user's home directory.
#include "userhome.h"

#include <windows.h>

#include <cstring>

#include "sys_md.h"

// An existing directory that is not read-only, or one the launcher creates.
bool sysUsableHomeDir(const std::string& dir) {
  DWORD attrs = GetFileAttributesA(dir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES)
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_READONLY);
  return sysMkdirs(dir.c_str(), 0777) == 0;
}

// The root of the drive that holds the Windows directory, else C:\TEMP.
void sysLastResortHome(char* buf) {
  char windows[MAX_PATH];
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n >= 3 && n < sizeof windows) {
    std::string root(windows, 3);  // "C:\"
    if (sysUsableHomeDir(root)) {
      strcpy(buf, root.c_str());
      return;
    }
  }
  strcpy(buf, "C:\\TEMP");
}
