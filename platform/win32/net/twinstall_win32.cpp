// Installed configuration files (twinstall.h) on Windows: every installed
// release is a subkey of HKEY_LOCAL_MACHINE\Software\Corvandel\Tarnwick
// whose TARNWICK_HOME value names its folder; the subkeys are taken by name
// from the last to the first (byte order), then C:\tarnwick.
#include <windows.h>

#include <algorithm>

#include "twinstall.h"

namespace twinstall {
namespace {

const char kReleasesKey[] = "Software\\Corvandel\\Tarnwick";

// Closes a registry key on every path.
class Key {
 public:
  Key(HKEY parent, const char* name) {
    if (RegOpenKeyExA(parent, name, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::vector<std::string> subkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) names.emplace_back(name, size);
  }
  return names;
}

bool stringValue(HKEY key, const char* name, std::string* out) {
  char value[MAX_PATH + 1];
  DWORD type = 0;
  DWORD size = sizeof value - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  value[size] = '\0';  // a stored string need not end with a NUL
  if (type == REG_SZ) {
    *out = value;
    return true;
  }
  char expanded[MAX_PATH + 1];
  DWORD n = ExpandEnvironmentStringsA(value, expanded, sizeof expanded);
  if (n == 0 || n > sizeof expanded) return false;
  *out = expanded;
  return true;
}

}  // namespace

std::vector<std::string> configPaths(const char* name) {
  std::vector<std::string> paths;
  Key releases(HKEY_LOCAL_MACHINE, kReleasesKey);
  if (releases.get() != nullptr) {
    std::vector<std::string> names = subkeyNames(releases.get());
    // std::string compares its characters as unsigned bytes.
    std::sort(names.begin(), names.end());
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      Key release(releases.get(), it->c_str());
      std::string home;
      if (release.get() == nullptr || !stringValue(release.get(), "TARNWICK_HOME", &home)) continue;
      if (home.empty() || home.back() != '\\') home += '\\';
      paths.push_back(home + name);
    }
  }
  paths.push_back(std::string("C:\\tarnwick\\") + name);
  return paths;
}

}  // namespace twinstall
