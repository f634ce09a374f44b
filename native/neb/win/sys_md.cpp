// Program location and directory creation on Windows.
#include "sys_md.h"

#include <windows.h>

#include <cctype>
#include <cstring>

#include "debug.h"
#include "util.h"
#include "winnames.h"

char* sysExeName(const char*, char* buf) {
  // GetModuleFileNameA returns the buffer size when the path was cut short, so n equal to
  // NEB_MAX_PATH means truncation.
  DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(NEB_MAX_PATH));
  if (n == 0 || n >= NEB_MAX_PATH) return nullptr;
  return buf;
}

namespace {

// CreateDirectory that accepts an existing directory.
bool makeOne(const char* dir) {
  // CreateDirectory fails on an existing directory; that case counts as success, while a file of
  // the same name does not.
  if (CreateDirectoryA(dir, nullptr)) return true;
  DWORD attrs = GetFileAttributesA(dir);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool isBareDrive(const char* s) {
  // Only exactly a letter and a colon match, as in "C:"; "C:\" does not.
  return isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && s[2] == '\0';
}

}  // namespace

int sysMkdirs(const char* path, int /*mode*/) {
  char copy[NEB_MAX_PATH];
  if (strlen(path) >= sizeof copy) {
    neb_report_failure2("cannot make directory:", "path too long", __LINE__, "win/sys_md");
    return -1;
  }
  strcpy(copy, path);
  for (char* p = copy; *p; ++p)
    if (*p == '/') *p = '\\';
  // Starting after the first character keeps a leading '\' from producing an empty prefix.
  for (char* p = copy[0] ? copy + 1 : copy; *p; ++p) {
    if (*p != '\\') continue;
    *p = '\0';
    // For "C:/a/b" the prefix "C:" is skipped and "C:\a" is created; an empty component between
    // two separators, as at the start of "\\server", is skipped too.
    bool ok = isBareDrive(copy) || (p > copy && p[-1] == '\\') || makeOne(copy);
    *p = '\\';
    if (!ok) return -1;
  }
  // The whole path is created last, which also covers a path with no separator or with a trailing
  // one.
  if (!makeOne(copy)) {
    neb_report_failure2("cannot make directory:", copy, __LINE__, "win/sys_md");
    return -1;
  }
  return 0;
}

std::string sysFileNameProblem(const std::string& relPath) { return windowsPathProblem(relPath); }
