// Read-only access to one registry key, closed with its owner.
#ifndef NEB_WIN_UI_REGISTRY_H
#define NEB_WIN_UI_REGISTRY_H

#include <windows.h>

#include <cstddef>
#include <string>

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens path under root for reading, closing any key held before. False
  // when it cannot be opened.
  bool open(HKEY root, const char* path);
  // A text value (REG_SZ or REG_EXPAND_SZ, not expanded) that fits in
  // maxBytes bytes with its terminating NUL. False when the value is
  // missing, not text or longer.
  bool readString(const char* name, std::size_t maxBytes, std::string* out) const;
  // A 32-bit number: any value of exactly four bytes, since older systems
  // store some flags as binary data. False when missing or of another size.
  bool readDword(const char* name, DWORD* out) const;

 private:
  HKEY key_ = nullptr;
};

#endif  // NEB_WIN_UI_REGISTRY_H
