// The process environment on Windows: the process's own environment block,
// read and changed through the wide-character calls, so that what the JVM,
// child processes and every C runtime in the process see is one and the
// same. JNI's modified UTF-8 is converted to and from UTF-16 here.
#include <windows.h>

#include <memory>
#include <string>

#include "modified_utf8.h"
#include "process_env.h"

namespace twenv {
namespace {

// Frees a block from GetEnvironmentStringsW.
struct EnvBlockFree {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

}  // namespace

bool envGet(const char* name, std::string* value) {
  std::wstring wname;
  if (!utf16FromModifiedUtf8(name, &wname) || wname.empty()) return false;
  std::wstring buf(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) {
      // 0 is also the length of an empty value: only a missing variable sets
      // ERROR_ENVVAR_NOT_FOUND.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();
      return true;
    }
    if (n < buf.size()) {
      *value = modifiedUtf8FromUtf16(buf.data(), n);
      return true;
    }
    buf.assign(n, L'\0');  // n counts the terminating zero when it did not fit
  }
}

bool envPut(const char* assignment) {
  std::wstring text;
  if (!utf16FromModifiedUtf8(assignment, &text)) return false;
  size_t eq = text.find(L'=');
  if (eq == std::wstring::npos) return false;
  std::wstring name = text.substr(0, eq);
  // An empty value is kept as a variable with an empty value (the C
  // runtime's putenv would remove the variable instead).
  return SetEnvironmentVariableW(name.c_str(), text.c_str() + eq + 1) != 0;
}

bool envEntryAt(int index, std::string* entry) {
  if (index < 0) return false;
  std::unique_ptr<wchar_t, EnvBlockFree> block(GetEnvironmentStringsW());
  if (!block) return false;
  int i = 0;
  for (const wchar_t* e = block.get(); *e != L'\0'; e += wcslen(e) + 1) {
    // Entries that start with '=' ("=C:=C:\dir", the current folder of each
    // drive) are the system's bookkeeping, not variables: no name reads them.
    if (*e == L'=') continue;
    if (i++ == index) {
      *entry = modifiedUtf8FromUtf16(e, wcslen(e));
      return true;
    }
  }
  return false;
}

}  // namespace twenv
