// Registry reads through RegOpenKeyEx/RegQueryValueEx.
#include "registry.h"

#include <vector>

namespace twwin {

bool RegKey::open(HKEY root, const std::string& path) {
  HKEY k = nullptr;
  // A failed open leaves any key already held open and unchanged.
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  if (key_) RegCloseKey(key_);
  key_ = k;
  return true;
}

bool RegKey::readString(const char* name, std::string* out) const {
  if (!key_) return false;
  DWORD type = 0;
  DWORD size = 0;
  // The first query only learns the type and the size in bytes, so the 32 KiB cap is checked
  // before anything is allocated.
  if (RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > 32 * 1024) return false;
  // One byte beyond the reported size leaves room for a closing NUL; if the value grew between the
  // two queries, the second one fails, so buf[size] stays inside the buffer.
  std::vector<char> buf(size + 1, '\0');
  if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  buf[size] = '\0';
  *out = buf.data();  // the stored text may or may not carry its NUL
  return true;
}

bool readRegistryString(HKEY root, const std::string& path, const char* name, std::string* out) {
  RegKey key;
  return key.open(root, path) && key.readString(name, out);
}

}  // namespace twwin
