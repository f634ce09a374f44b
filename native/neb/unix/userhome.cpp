// The Unix parts of finding the user's home directory.
#include "userhome.h"

#include <unistd.h>

#include <cstring>

#include "sys_md.h"

bool sysUsableHomeDir(const std::string& dir) {
  return access(dir.c_str(), R_OK | W_OK) == 0 || sysMkdirs(dir.c_str(), 0777) == 0;
}

void sysLastResortHome(char* buf) { strcpy(buf, "/tmp"); }
