// The HTTP proxy the user set up for the whole system, read from the
// registry's Internet Settings.
#include <windows.h>

#include <string>

#include "ProxyText.h"
#include "Registry.h"
#include "URL.h"

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The longest "ProxyServer" text read, terminating NUL included.
constexpr size_t kMaxProxyServer = 260;

}  // namespace

void sysGetProxyInfo() {
  RegistryKey key;
  if (!key.open(HKEY_CURRENT_USER, kInternetSettings) &&
      !key.open(HKEY_CURRENT_CONFIG, kInternetSettings))
    return;
  std::string server;
  DWORD enabled = 0;
  if (!key.readString("ProxyServer", kMaxProxyServer, &server) ||
      !key.readDword("ProxyEnable", &enabled) || enabled == 0)
    return;
  ProxyAddress address;
  if (parseProxyServer(server.c_str(), &address)) URL::setProxy(address.host.c_str(), address.port);
}
