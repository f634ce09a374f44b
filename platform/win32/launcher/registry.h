// Reading string values from the Windows registry.
#ifndef TW_WIN_REGISTRY_H
#define TW_WIN_REGISTRY_H

#include <windows.h>

#include <string>

namespace twwin {

// An open registry key, closed when it goes. Move-only.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(RegKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
  RegKey& operator=(RegKey&& o) noexcept {
    if (this != &o) {
      if (key_) RegCloseKey(key_);
      key_ = o.key_;
      o.key_ = nullptr;
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens root\path for reading; false when it does not exist.
  bool open(HKEY root, const std::string& path);
  bool isOpen() const { return key_ != nullptr; }
  // The string value `name` (REG_SZ or REG_EXPAND_SZ, not expanded); false
  // when absent, of another type, or longer than 32 KiB.
  bool readString(const char* name, std::string* out) const;

 private:
  HKEY key_ = nullptr;
};

// The string value `name` of root\path; false when the key or value is
// missing.
bool readRegistryString(HKEY root, const std::string& path, const char* name, std::string* out);

}  // namespace twwin

#endif  // TW_WIN_REGISTRY_H
