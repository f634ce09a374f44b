// UTF-8 at the wide Windows interfaces.
#include "winutf8.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

std::wstring wideFromUtf8(const std::string& utf8) {
  // An empty input is answered directly, since the conversion call rejects a length of 0. The
  // explicit length means no terminating NUL is counted, so the result holds no trailing L'\0'.
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A failed conversion also yields an empty string, which callers cannot tell apart from empty
  // input. saveShellLink treats an empty result as failure.
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

int runWithUtf8Arguments(int argc, wchar_t** wargv, int (*body)(int, char**)) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  // A null entry becomes an empty string, so body always receives argc valid strings.
  for (int i = 0; i < argc; ++i) args.push_back(utf8FromWide(wargv[i] ? wargv[i] : L""));
  std::vector<char*> argv;
  // args is not changed after this point, so the pointers stay valid through the body call. The
  // trailing nullptr ends argv as it does for a C main.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return body(argc, argv.data());
}

bool utf8Getenv(const std::string& name, std::string* value) {
  const wchar_t* v = _wgetenv(wideFromUtf8(name).c_str());
  if (!v) return false;
  *value = utf8FromWide(v);
  return true;
}

void utf8Putenv(const std::string& entry) { _wputenv(wideFromUtf8(entry).c_str()); }
