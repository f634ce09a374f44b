// The proxy hooks of the Unix builds: there is no system proxy setting to
// read and no dialog to ask, so both leave the proxy as it is.
#include "URL.h"

void sysGetProxyInfo() {}

void getProxyInfoFromUser(char**, unsigned short*) {}
