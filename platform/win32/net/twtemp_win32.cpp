// Temporary files (twtemp.h) over Windows file handles: created with
// CREATE_NEW (a file already there fails the call) and marked temporary and
// delete-on-close, so that the system removes the file on every path, even
// when the process ends abruptly.
#include <windows.h>
// windows.h first
#include <bcrypt.h>

#include <cstdlib>
#include <vector>

#include "twtemp.h"

namespace twtemp {

std::string directory() {
  // An empty TMP or TEMP counts as unset; when neither is usable, the fallback is c:\temp.
  const char* dir = std::getenv("TMP");
  if (dir == nullptr || *dir == '\0') dir = std::getenv("TEMP");
  if (dir == nullptr || *dir == '\0') dir = "c:\\temp";
  return dir;
}

std::string join(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

// Creates every prefix that ends before a separator, then the whole path: "C:\a\b" makes "C:\a"
// and then "C:\a\b". Failures, such as for a directory already there, are ignored;
// privateDirectory checks the result.
void makeDirs(const std::string& dir) {
  for (size_t p = 1; p <= dir.size(); ++p) {
    if (p != dir.size() && dir[p] != '\\' && dir[p] != '/') continue;
    std::string part = dir.substr(0, p);
    if (part.size() == 2 && part[1] == ':') continue;  // a drive, not a directory
    CreateDirectoryA(part.c_str(), nullptr);
  }
}

// The SID that owns `path` equals the process user's.
static bool ownedByUs(const std::string& path) {
  DWORD need = 0;
  // The first call, with no buffer, only reports the size needed; 0 means even that failed.
  GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &need);
  if (need == 0) return false;
  std::vector<char> sd(need);
  if (!GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION,
                        reinterpret_cast<PSECURITY_DESCRIPTOR>(sd.data()), need, &need))
    return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(reinterpret_cast<PSECURITY_DESCRIPTOR>(sd.data()), &owner,
                                  &defaulted) ||
      owner == nullptr)
    return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD len = 0;
  // The token's user SID is read with the same two-call pattern, and the token is closed on every
  // path once it is open.
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<char> user(len ? len : 1);
  bool ok = len != 0 && GetTokenInformation(token, TokenUser, user.data(), len, &len) &&
            EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  CloseHandle(token);
  return ok;
}

bool privateDirectory(const std::string& dir, std::string* why) {
  DWORD attrs = GetFileAttributesA(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    // A missing directory is created once, then looked up again.
    makeDirs(dir);
    attrs = GetFileAttributesA(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      *why = "cannot create it";
      return false;
    }
  }
  // A reparse point, such as a junction, is refused even when it leads to a directory.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *why = "it is not a directory";
    return false;
  }
  // why is written only when false is returned.
  if (!ownedByUs(dir)) {
    *why = "it belongs to another user";
    return false;
  }
  return true;
}

std::string randomName() {
  unsigned char bytes[8] = {};
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();  // no name may be guessable
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two lowercase hex digits, high nibble first: 0xA7 becomes "a7", so the name is
  // 16 characters long.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool TempFile::create(const std::string& path) {
  // Any file held before is closed first, which also deletes it.
  close();
  // Share mode 0 keeps any other open of the file out while this handle lives.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // error_ keeps the Windows error code of the last failing call.
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return true;
}

bool TempFile::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // Data goes out in pieces of at most 256 MiB (0x10000000) until all of len is written; a write
    // that moves nothing counts as a failure.
    DWORD want = len > 0x10000000 ? 0x10000000 : static_cast<DWORD>(len);
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, want, &done, nullptr) || done == 0) {
      error_ = static_cast<int>(GetLastError());
      return false;
    }
    p += done;
    len -= done;
  }
  return true;
}

bool TempFile::rewind() {
  // Because no high part is passed, INVALID_SET_FILE_POINTER always means failure here.
  if (SetFilePointer(reinterpret_cast<HANDLE>(handle_), 0, nullptr, FILE_BEGIN) ==
      INVALID_SET_FILE_POINTER) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  return true;
}

long TempFile::read(void* buf, size_t len) {
  DWORD want = len > 0x10000000 ? 0x10000000 : static_cast<DWORD>(len);
  DWORD done = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &done, nullptr)) {
    error_ = static_cast<int>(GetLastError());
    return -1;
  }
  // A result of 0 means the end of the file.
  return static_cast<long>(done);
}

void TempFile::close() {
  // Closing the handle deletes the file; because handle_ is reset, a second call does nothing.
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  path_.clear();
}

}  // namespace twtemp
