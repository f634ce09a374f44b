// The system proxy setting read from Internet Settings.
#include <windows.h>

#include <gtest/gtest.h>

#include "URL.h"
#include "launcher_doubles.h"
#include "scratch_registry.h"

namespace {

// Written below both HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG, each mapped by ScratchRegistry.
const char kSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A value the registry does not get.
constexpr DWORD kUnset = 0xffffffff;

// enable is written as the ProxyEnable DWORD unless it is kUnset; server, if not null, becomes
// ProxyServer.
struct Case {
  const char* what;
  bool inConfig;  // written to HKEY_CURRENT_CONFIG instead of HKEY_CURRENT_USER
  DWORD enable;
  const char* server;
  const char* host;  // null: no proxy set
  unsigned short port;
};

}  // namespace

// A proxy is set only when ProxyEnable is 1 and ProxyServer gives a host and a port; without a
// port or a ProxyEnable value nothing is set.
TEST(SystemProxy, InternetSettings) {
  const Case cases[] = {
      {"per-protocol list", false, 1, "http=p1:81;https=p2:82", "p1", 81},
      {"proxy switched off", false, 0, "gate:8080", nullptr, 0},
      {"one proxy for all", false, 1, "gate:8080", "gate", 8080},
      {"http entry with others after it", false, 1, "http=gate:8080;ftp=other:21", "gate", 8080},
      {"no ProxyServer", false, 1, nullptr, nullptr, 0},
      {"no ProxyEnable", false, kUnset, "gate:8080", nullptr, 0},
      {"http entry without port", false, 1, "http=gate", nullptr, 0},
      {"only the current configuration has it", true, 1, "cfg:3128", "cfg", 3128},
      {"switched off in the current configuration", true, 0, "cfg:3128", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh registry for each case, so no value of an earlier case is left behind.
    ScratchRegistry registry;
    if (c.server) registry.setString(c.inConfig, kSettings, "ProxyServer", c.server);
    if (c.enable != kUnset) registry.setDword(c.inConfig, kSettings, "ProxyEnable", c.enable);
    // Clears the call count and host, so setProxyCalls counts only this case's calls.
    resetProxyDouble();
    sysGetProxyInfo();
    if (!c.host) {
      // With no proxy, setProxy must not be called at all, not even with a null host.
      EXPECT_EQ(0, setProxyCalls());
      continue;
    }
    ASSERT_NE(nullptr, URL::getProxyHost());
    EXPECT_STREQ(c.host, URL::getProxyHost());
    EXPECT_EQ(c.port, URL::getProxyPort());
  }
}

// Both keys hold an enabled proxy; the HKEY_CURRENT_USER value wins.
TEST(SystemProxy, TheUsersSettingsComeFirst) {
  ScratchRegistry registry;
  registry.setString(false, kSettings, "ProxyServer", "user:1");
  registry.setDword(false, kSettings, "ProxyEnable", 1);
  registry.setString(true, kSettings, "ProxyServer", "cfg:2");
  registry.setDword(true, kSettings, "ProxyEnable", 1);
  resetProxyDouble();
  sysGetProxyInfo();
  ASSERT_NE(nullptr, URL::getProxyHost());
  EXPECT_STREQ("user", URL::getProxyHost());
  EXPECT_EQ(1, URL::getProxyPort());
}

TEST(SystemProxy, OverlongServerValueIsIgnored) {
  ScratchRegistry registry;
  // 5 + 300 + 3 = 308 characters; the value is ignored as a whole rather than cut, so setProxy is
  // never called.
  std::string longValue = "http=" + std::string(300, 'h') + ":80";
  registry.setString(false, kSettings, "ProxyServer", longValue.c_str());
  registry.setDword(false, kSettings, "ProxyEnable", 1);
  resetProxyDouble();
  sysGetProxyInfo();
  EXPECT_EQ(0, setProxyCalls());
}
