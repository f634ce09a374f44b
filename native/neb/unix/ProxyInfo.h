// Asking for the HTTP proxy while installing. Window builds show a dialog
// and read the system's setting; on Unix nothing is asked.
#ifndef NEB_PROXYINFO_H
#define NEB_PROXYINFO_H

#include <cstddef>

// Loads the system's proxy setting into the HTTP client; nothing on Unix.
void sysGetProxyInfo();

// Lets the user enter a proxy host (into host, hostSize bytes; an empty
// text means no proxy) and port (in/out). On Unix nothing is asked and the
// host stays empty.
void getProxyInfoFromUser(char* host, size_t hostSize, unsigned short* port);

#endif  // NEB_PROXYINFO_H
