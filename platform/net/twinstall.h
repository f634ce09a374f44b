// Where an installed Tarnwick keeps its configuration files on this system,
// in the order they are looked for. POSIX: /etc/tarnwick; Windows: the
// installed releases named in the registry, newest name first, then
// C:\tarnwick (platform/win32/net).
#ifndef TW_INSTALL_H
#define TW_INSTALL_H

#include <string>
#include <vector>

namespace twinstall {

// Candidate paths of the configuration file `name`; unreadable ones are
// the caller's to skip.
std::vector<std::string> configPaths(const char* name);

}  // namespace twinstall

#endif  // TW_INSTALL_H
