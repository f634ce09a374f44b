// Library loading (twdl.h) over LoadLibrary and GetProcAddress.
#include <windows.h>

#include <cstdio>

#include "twdl.h"

namespace twdl {

void* open(const char* path, std::string* err) {
  // The directory of the library is searched for the DLLs it needs.
  HMODULE h = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // err is written only on failure, and the message carries the GetLastError code.
  if (h == nullptr) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "LoadLibrary failed, GetLastError() %lu", GetLastError());
    *err = msg;
  }
  return reinterpret_cast<void*>(h);
}

// Null when the library has no export of that name.
void* symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string fileBeside(const void* addr, const char* name) {
  HMODULE module = nullptr;
  // These flags find the module that contains addr without taking a reference, so nothing has to
  // be freed afterwards.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(addr), &module))
    return "";
  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // A result equal to sizeof path means the name was cut short, so it counts as a failure too.
  if (n == 0 || n >= sizeof path) return "";
  std::string dir(path, n);
  size_t sep = dir.find_last_of("\\/");
  // For "C:\app\a.dll" and name "b.dll" the result is "C:\app\b.dll"; a module path without a
  // separator gives ".\b.dll".
  dir = sep == std::string::npos ? std::string(".") : dir.substr(0, sep);
  return dir + "\\" + name;
}

}  // namespace twdl
