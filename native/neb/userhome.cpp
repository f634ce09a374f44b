// Finding the user's home directory from the environment; the platform
// says which directories are usable and what the last resort is.
#include "userhome.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util.h"

namespace {
bool fits(const std::string& s) { return s.size() < NEB_MAX_PATH; }
}  // namespace

void getUserHome(char* buf) {
  const char* home = getenv("HOME");
  if (home && fits(home) && sysUsableHomeDir(home)) {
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
    if (fits(joined) && sysUsableHomeDir(joined)) {
      strcpy(buf, joined.c_str());
      return;
    }
  }
  sysLastResortHome(buf);
}
