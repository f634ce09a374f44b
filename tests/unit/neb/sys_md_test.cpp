// The Unix platform functions: directory creation and the program's path.
#include "sys_md.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher_testdir.h"
#include "util.h"

namespace {

// Tests the Unix directory maker and the program-path resolver. sysMkdirs must create every
// missing parent and accept a path that already exists. It prints a report to stderr only when the
// last component cannot be made, and it refuses over-long paths. sysExeName must turn a symbolic
// link, a relative path or a bare name into the program's canonical absolute path, or return null
// when no file is there. Each test works in its own LauncherTestDir and puts back any umask or
// working directory it changes.
bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(SysMkdirs, CreatesMissingParentsAndAcceptsExisting) {
  LauncherTestDir dir;
  std::string deep = dir / "a/b/c";
  EXPECT_EQ(sysMkdirs(deep.c_str(), 0700), 0);
  EXPECT_TRUE(isDir(deep));
  EXPECT_EQ(sysMkdirs(deep.c_str(), 0700), 0);
  // A trailing slash, and an existing directory given mode 0, both still count as success.
  EXPECT_EQ(sysMkdirs((deep + "/").c_str(), 0700), 0);
  EXPECT_EQ(sysMkdirs(dir.path().c_str(), 0), 0);
}

TEST(SysMkdirs, ModeIsIgnored) {
  LauncherTestDir dir;
  // With umask 022 the directory comes out 0755, which is 0777 masked by the umask, not the 0700
  // that was asked for.
  mode_t old = umask(022);
  std::string made = dir / "m";
  EXPECT_EQ(sysMkdirs(made.c_str(), 0700), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(SysMkdirs, FailsThroughPlainFile) {
  LauncherTestDir dir;
  std::string file = dir.write("plain", "x");
  std::string through = file + "/sub/deeper";
  testing::internal::CaptureStderr();
  // The path runs through a plain file, so a parent directory cannot be made.
  EXPECT_EQ(sysMkdirs(through.c_str(), 0777), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a parent failed: no report

  testing::internal::CaptureStderr();
  // Naming the plain file itself fails on the last component, and the report starts with the
  // quoted path, followed by the location in unix/sys_md.
  EXPECT_EQ(sysMkdirs(file.c_str(), 0777), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FAILURE: 'cannot make directory:' '" + file + "' at ", 0), 0u) << err;
  EXPECT_NE(err.find(" of unix/sys_md\n"), std::string::npos) << err;

  // A path ten bytes longer than NEB_MAX_PATH is refused; its stderr is drained but not checked.
  std::string longPath(NEB_MAX_PATH + 10, 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(sysMkdirs(longPath.c_str(), 0777), -1);
  testing::internal::GetCapturedStderr();
}

TEST(SysExeName, ResolvesRelativePathsAndLinks) {
  LauncherTestDir dir;
  std::string target = dir.write("real/prog", "#!/bin/sh\n");
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  char real[NEB_MAX_PATH];
  // The expected value is the canonical path, so the comparison holds even if the temporary
  // directory sits behind a symbolic link.
  ASSERT_NE(realpath(target.c_str(), real), nullptr);  // the temp dir may sit behind a link

  char buf[NEB_MAX_PATH];
  EXPECT_STREQ(sysExeName((dir / "link").c_str(), buf), real);

  char cwd[NEB_MAX_PATH];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // rel points into buf, so it is copied into relResult before the next call reuses buf, and the
  // old working directory is restored before any check.
  const char* rel = sysExeName("real/../link", buf);
  std::string relResult = rel ? rel : "(null)";
  const char* missing = sysExeName("real/no-such-program", buf);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relResult, real);
  EXPECT_EQ(missing, nullptr);
}

TEST(SysExeName, BareNameFoundThroughPathIsTheRunningProgram) {
  LauncherTestDir dir;
  char self[NEB_MAX_PATH];
  // The bare name is looked up from inside the temp dir, so the current directory cannot supply
  // it. The result must equal the canonical path of the running binary, read from /proc/self/exe.
  ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
  char cwd[NEB_MAX_PATH];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  char buf[NEB_MAX_PATH];
  const char* found = sysExeName("neb_boot", buf);
  std::string result = found ? found : "(null)";
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(result, self);
}

}  // namespace
