// The proxy questions of the install step: none on Unix.
#include "ProxyInfo.h"

void sysGetProxyInfo() {}

void getProxyInfoFromUser(char* host, size_t hostSize, unsigned short*) {
  if (hostSize > 0) host[0] = '\0';
}
