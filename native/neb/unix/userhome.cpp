// Finding the user's home directory on Unix.
#include "userhome.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys_md.h"
#include "util.h"

namespace {

bool usableDir(const std::string& dir) {
  return access(dir.c_str(), R_OK | W_OK) == 0 || sysMkdirs(dir.c_str(), 0777) == 0;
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
  strcpy(buf, "/tmp");
}
