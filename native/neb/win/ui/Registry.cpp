// Registry reads with bounded buffers.
#include "Registry.h"

#include <vector>

RegistryKey::~RegistryKey() {
  if (key_) RegCloseKey(key_);
}

bool RegistryKey::open(HKEY root, const char* path) {
  if (key_) {
    RegCloseKey(key_);
    key_ = nullptr;
  }
  return RegOpenKeyExA(root, path, 0, KEY_READ, &key_) == ERROR_SUCCESS;
}

bool RegistryKey::readString(const char* name, std::size_t maxBytes, std::string* out) const {
  if (!key_ || maxBytes == 0) return false;
  // One byte more than allowed, so that a value without its NUL can still
  // be terminated here.
  std::vector<char> buf(maxBytes + 1, '\0');
  DWORD type = 0;
  // size starts at maxBytes, not at the buffer's maxBytes + 1. A longer value fails with
  // ERROR_MORE_DATA, and the spare byte is kept for the NUL. Example: maxBytes 260 and a stored
  // 260-byte text without a NUL gives buf[260] = '\0'.
  DWORD size = static_cast<DWORD>(maxBytes);
  if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  buf[size] = '\0';
  // assign stops at the first NUL, so the stored terminator, or any embedded NUL, ends the text.
  out->assign(buf.data());
  return true;
}

bool RegistryKey::readDword(const char* name, DWORD* out) const {
  if (!key_) return false;
  DWORD value = 0;
  DWORD size = sizeof value;
  // The type is not asked for; the size check rejects values shorter than four bytes, and longer
  // ones already fail with ERROR_MORE_DATA.
  if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      size != sizeof value)
    return false;
  *out = value;
  return true;
}
