// The Windows forms of the launcher's platform functions, run under wine:
// program path, directories, install paths, the home directory, SHA-256
// through CNG, the fail-closed refusals of https and signatures, the file
// names Windows refuses, and UTF-8 at the wide interfaces.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "InstallInfo.h"
#include "URL.h"
#include "debug.h"
#include "signature.h"
#include "sys_md.h"
#include "userhome.h"
#include "util.h"
#include "winutf8.h"

namespace {

// Each call makes or reuses one directory per process, named with the process id, so runs at the
// same time do not share files; a failed CreateDirectoryA for an existing directory is ignored, so
// several tests get the same directory.
std::string tempDir() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  std::string dir = std::string(base) + "nebwin" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// True only for an existing directory; a missing path gives INVALID_FILE_ATTRIBUTES and so false.
bool isDir(const std::string& p) {
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The argument is not used for the result: the path must begin with a drive such as "C:\" and end
// with this test program's own file name.
TEST(WinSysMd, ExeNameIsTheFullPathWhateverTheName) {
  char buf[NEB_MAX_PATH];
  ASSERT_NE(sysExeName("anything", buf), nullptr);
  std::string p = buf;
  EXPECT_EQ(p.substr(1, 2), ":\\") << p;
  const std::string name = "\\neb_win_platform_test.exe";
  ASSERT_GT(p.size(), name.size());
  EXPECT_EQ(p.substr(p.size() - name.size()), name) << p;
}

TEST(WinSysMd, MkdirsWithEitherSeparator) {
  std::string d = tempDir();
  std::string nested = d + "/a/b\\c";
  // The path mixes '/' and '\' on purpose; both must count as separators for the three levels to
  // be made.
  EXPECT_EQ(sysMkdirs(nested.c_str(), 0), 0);
  EXPECT_TRUE(isDir(d + "\\a\\b\\c"));
  EXPECT_EQ(sysMkdirs(nested.c_str(), 0), 0);  // existing: fine
  std::string file = d + "\\plain";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  // A path under an ordinary file cannot become a directory, so the call must report -1 rather
  // than succeed.
  EXPECT_EQ(sysMkdirs((file + "\\x").c_str(), 0), -1);
}

// Trimming drops the last component but keeps the separator before it, so "C:\a\b.exe" gives
// "C:\a\"; a trailing separator is dropped first, so "C:\a\" gives "C:\a"; a drive root or a lone
// "\" is never cut further.
TEST(WinPathUtil, BackslashSeparatesAndDriveRootsStay) {
  const struct {
    const char* path;
    const char* trimmed;
  } trims[] = {{"C:\\a\\b.exe", "C:\\a\\"},
               {"C:\\a\\", "C:\\a"},
               {"C:\\a", "C:\\"},
               {"C:\\", "C:\\"},
               {"C:/", "C:/"},
               {"\\", "\\"},
               {"a/b\\c", "a/b\\"},
               {"name", "name"}};
  for (const auto& c : trims) {
    char buf[NEB_MAX_PATH];
    strcpy(buf, c.path);
    EXPECT_STREQ(util_path_trim(buf), c.trimmed) << c.path;
  }
  char buf[NEB_MAX_PATH] = "C:\\dir\\";
  EXPECT_STREQ(util_path_append(buf, "x"), "C:\\dir\\x");
  // The buffer already ends in "x" and no separator, so append inserts '/' before "y"; after
  // "C:\dir\" it added none.
  EXPECT_STREQ(util_path_append(buf, "y"), "C:\\dir\\x/y");
}

TEST(WinInstallInfo, AbsolutePathsAndProgramNames) {
  const struct {
    const char* path;
    bool absolute;
  } paths[] = {{"/x", true},   {"\\x", true},   {"C:\\x", true}, {"c:/x", true},
               {"C:x", false}, {"x\\y", false}, {"", false}};
  // "C:x" names a drive but is relative to that drive's current directory, so it is not absolute;
  // the empty string is not either.
  for (const auto& c : paths) EXPECT_EQ(sysIsAbsolutePath(c.path), c.absolute) << c.path;
  EXPECT_EQ(sysProgramFileName("setup"), "setup.exe");
  EXPECT_EQ(sysProgramFileName("SETUP.EXE"), "SETUP.EXE");
  // Only a name already ending in ".exe", in any case, is left alone; ".exe" in the middle does
  // not count.
  EXPECT_EQ(sysProgramFileName("a.exe.bak"), "a.exe.bak.exe");
}

// The variables are cleared one at a time, because _putenv_s with an empty value removes the
// variable, to reach each fallback in turn.
TEST(WinUserHome, HomeThenHomePathThenTheWindowsDrive) {
  char buf[NEB_MAX_PATH];
  std::string d = tempDir();
  _putenv_s("HOME", d.c_str());
  getUserHome(buf);
  EXPECT_EQ(std::string(buf), d);
  _putenv_s("HOME", "");
  _putenv_s("HOMEPATH", "D:\\users\\x");
  getUserHome(buf);
  EXPECT_STREQ(buf, "D:\\users\\x");
  _putenv_s("HOMEPATH", "");
  _putenv_s("HOMEDRIVE", "");
  getUserHome(buf);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  // With no home variables the result is the Windows directory's first three characters, its drive
  // root such as "C:\".
  EXPECT_EQ(std::string(buf), std::string(windows, 3));
}

TEST(WinCrypto, Sha256ThroughCng) {
  signature::Sha256 h;
  h.update("abc", 3);
  EXPECT_EQ(h.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WinCrypto, SignatureChecksFailClosed) {
  try {
    // The key and signature have Ed25519's sizes, so the refusal cannot come from a malformed
    // length.
    signature::verify(std::string(32, 'k'), "message", std::string(64, 's'));
    FAIL() << "a signature counted as checked";
  } catch (const NebError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot check Ed25519 signatures"), std::string::npos);
  }
}

TEST(WinNet, HttpsFailsClosedBeforeSendingAnything) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int len = sizeof a;
  // The address was bound with port 0, so the system picked a free port, and getsockname reads it
  // back; nothing ever accepts on it.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x/";
  URL u(url.c_str());
  try {
    u.connect();
    FAIL() << "an https connection was made";
  } catch (const NebError& e) {
    EXPECT_NE(std::string(e.what()).find("has no TLS support"), std::string::npos) << e.what();
  }
  // After the refusal the URL must not count as connected.
  EXPECT_FALSE(u.isConnected());
  closesocket(listener);
}

TEST(WinNames, PathsWindowsCannotStoreAreRefused) {
  // An empty message means the name is acceptable.
  EXPECT_EQ(sysFileNameProblem("lib/app.jar"), "");
  EXPECT_EQ(sysFileNameProblem("lib/aux.txt"), "'aux.txt' is a reserved device name");
  EXPECT_EQ(sysFileNameProblem("x."), "'x.' ends with a dot");
  EXPECT_EQ(sysFileNameProblem("a:b"), "'a:b' holds the character ':'");
}

TEST(WinUtf8, TextOutsideTheAnsiCodePageSurvivesTheWideInterfaces) {
  const std::string zhe = "\xd0\xb6";  // U+0436
  EXPECT_EQ(wideFromUtf8(zhe), std::wstring(L"\x0436"));
  EXPECT_EQ(utf8FromWide(L"a\x0436\x00e9"), "a" + zhe + "\xc3\xa9");
  utf8Putenv("NEB_WIN_UTF8_TEST=" + zhe);
  std::string value;
  ASSERT_TRUE(utf8Getenv("NEB_WIN_UTF8_TEST", &value));
  EXPECT_EQ(value, zhe);
  // The wide environment must hold the same character, so the value went through the wide
  // interface and not the ANSI code page.
  const wchar_t* wide = _wgetenv(L"NEB_WIN_UTF8_TEST");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), std::wstring(L"\x0436"));
  // Setting an empty value removes the variable, so the lookup must then fail.
  utf8Putenv("NEB_WIN_UTF8_TEST=");
  EXPECT_FALSE(utf8Getenv("NEB_WIN_UTF8_TEST", &value));
}

}  // namespace
