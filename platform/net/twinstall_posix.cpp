// Installed configuration files (twinstall.h) on POSIX systems.
#include "twinstall.h"

namespace twinstall {

std::vector<std::string> configPaths(const char* name) {
  return {std::string("/etc/tarnwick/") + name};
}

}  // namespace twinstall
