// The install archive at the end of a program file, and the install step
// that unpacks it.
#include "extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debug.h"
#include "nebmain.h"
#include "vm_test_support.h"

namespace {

// Eight bytes: the length big-endian, high byte first, then the magic NEB!. For example, 5000
// gives 00 00 13 88.
std::string trailer(uint32_t len) {
  std::string t = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                   static_cast<char>(len >> 8), static_cast<char>(len)};
  return t + "NEB!";
}

// image, then the entries from the highest number down to entry 0.
std::string archive(const std::string& image, const std::vector<std::string>& entries) {
  std::string out = image;
  // Entries are written from the last one, so entry 0 ends the file and a reader walks the
  // trailers back from the end.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) out += *it + trailer(it->size());
  return out;
}

// The literal is split because E is a hex digit and would otherwise join the \x7f escape; the
// count of 18 keeps exactly those bytes.
const std::string kImage = std::string(
                               "\x7f"
                               "ELF program image",
                               18) +
                           std::string(3000, 'p');

class Archive : public ::testing::Test {
 protected:
  std::string file(const std::string& content, const std::string& name = "setup") {
    return d.write(name, content);
  }
  // Captures stderr so tests can check the failure message in err.
  int count(const std::string& content) {
    testing::internal::CaptureStderr();
    int n = countArchiveEntries(file(content).c_str());
    err = testing::internal::GetCapturedStderr();
    return n;
  }
  LauncherTestDir d;
  std::string err;
};

// A file without the magic holds 0 entries and is not an install program. -1 comes from a file too
// short to hold a trailer, a missing file, or an empty one.
TEST_F(Archive, CountsAndTheMagicAtTheEnd) {
  EXPECT_EQ(count(kImage), 0);
  EXPECT_EQ(isInstallProgram(file(kImage).c_str()), 0);
  EXPECT_EQ(count(archive(kImage, {"props", "jar"})), 2);
  EXPECT_EQ(count(archive(kImage, {"props", "jar", "icon"})), 3);
  EXPECT_EQ(count(archive(kImage, {""})), 1) << "an empty entry is an entry";
  EXPECT_EQ(isInstallProgram(file(archive(kImage, {"p"})).c_str()), 1);
  EXPECT_EQ(isInstallProgram(file("NE").c_str()), -1) << "too short to read";
  EXPECT_EQ(isInstallProgram((d / "missing").c_str()), -1);
  EXPECT_EQ(count(""), -1);
}

TEST_F(Archive, LengthsPointingBeforeTheFileStart) {
  EXPECT_EQ(count("abc" + trailer(1000)), -1);
  EXPECT_NE(err.find("FAILURE: unexpected EOF at "), std::string::npos) << err;
  // An entry reaching exactly to the file start still fails: some image must come before the
  // entries.
  EXPECT_EQ(count(archive("", {"only"})), -1) << "no program image in front";
  // The largest possible length is refused too.
  EXPECT_EQ(count(kImage + trailer(0xffffffffu)), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(countArchiveEntries((d / "missing").c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("'cannot open file' '" + (d / "missing")),
            std::string::npos);
}

// extractArchiveEntry appends the requested number of zero bytes, so 13 bytes of text plus 3 give
// len 16. Entry 1 keeps its inner zero byte, because its length comes from the trailer.
TEST_F(Archive, EntriesWithExtraZeroBytes) {
  std::string path = file(archive(kImage, {"neb.name=app\n", std::string("J\0R", 3)}));
  int len = -1;
  std::unique_ptr<char[]> e0(extractArchiveEntry(path.c_str(), 0, 3, &len));
  ASSERT_TRUE(e0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(std::string(e0.get(), 16), std::string("neb.name=app\n\0\0\0", 16));
  std::unique_ptr<char[]> e1(extractArchiveEntry(path.c_str(), 1, 0, &len));
  ASSERT_TRUE(e1);
  EXPECT_EQ(std::string(e1.get(), len), std::string("J\0R", 3));
  // An index past the last entry, a negative index or a missing file gives nullptr.
  EXPECT_EQ(extractArchiveEntry(path.c_str(), 2, 0, &len), nullptr);
  EXPECT_EQ(extractArchiveEntry(path.c_str(), -1, 0, &len), nullptr);
  EXPECT_EQ(extractArchiveEntry((d / "missing").c_str(), 0, 0, &len), nullptr);
}

// extractExe writes only the bytes before the first entry, makes the destination's missing
// directories and sets mode 0755.
TEST_F(Archive, ProgramImageIsCopiedExactlyAndExecutable) {
  std::string path = file(archive(kImage, {"props", "jar", "icon"}));
  std::string dest = d / "inst/deep/bin/prog";
  ASSERT_EQ(extractExe(path.c_str(), dest.c_str()), 0);
  EXPECT_EQ(readText(dest), kImage);
  struct stat st;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A program without archive is copied whole.
  std::string plain = file(kImage, "plain");
  ASSERT_EQ(extractExe(plain.c_str(), (d / "plain-copy").c_str()), 0);
  EXPECT_EQ(readText(d / "plain-copy"), kImage);

  testing::internal::CaptureStderr();
  // A bad trailer, a missing source, and a destination whose parent is a file each give -1.
  EXPECT_EQ(extractExe(file("abc" + trailer(99), "bad").c_str(), (d / "x").c_str()), -1);
  EXPECT_EQ(extractExe((d / "missing").c_str(), (d / "y").c_str()), -1);
  d.write("blocker", "");
  EXPECT_EQ(extractExe(path.c_str(), (d / "blocker/sub/prog").c_str()), -1);
  // The failures' messages are discarded.
  testing::internal::GetCapturedStderr();
}

TEST_F(Archive, EntryToFileAndItsFailures) {
  std::string path = file(archive(kImage, {"props", std::string(5000, 'j')}));
  std::string jar = d / "inst/lib/neb.jar";
  // The destination's lib directory is made on the way.
  EXPECT_EQ(extractArchiveFile(path.c_str(), 1, jar.c_str()), 0);
  EXPECT_EQ(readText(jar), std::string(5000, 'j'));

  // Expected messages for an index past the end, a missing archive and a negative index.
  const struct {
    std::string archivePath;
    int index;
    std::string dest;
    std::string message;
  } failures[] = {
      {path, 3, d / "e3",
       "cannot extract entry 3 from archive " + path + ", it only has 2 entries."},
      {d / "missing", 0, d / "e0", "cannot open file archive: " + (d / "missing")},
      {path, -1, d / "e-1",
       "cannot extract entry -1 from archive " + path + ", it only has 0 entries."},
  };
  for (const auto& f : failures) {
    try {
      extractArchiveFile(f.archivePath.c_str(), f.index, f.dest.c_str());
      ADD_FAILURE() << f.message;
    } catch (const NebError& e) {
      EXPECT_EQ(std::string(e.what()), f.message);
    }
  }
  d.write("plain", "");
  testing::internal::CaptureStderr();
  try {
    // plain is a file, so plain/sub cannot be made and the call throws.
    extractArchiveFile(path.c_str(), 0, (d / "plain/sub/x").c_str());
    ADD_FAILURE();
  } catch (const NebError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot make destination directory for: " + (d / "plain/sub/x"));
  }
  testing::internal::GetCapturedStderr();
}

// The install step, with the home directory and NEB_INSTALL_DIR under
// control.
class Install : public Archive {
 protected:
  // HOME under the test directory is where relative install directories end up.
  void SetUp() override {
    env.set("HOME", d / "home");
    env.unset("NEB_INSTALL_DIR");
  }
  // Entry 0 is the properties text and entry 1 the jar; argc excludes the closing nullptr. The
  // result is null when doInstall fails.
  std::unique_ptr<Properties> install(const std::string& props, std::vector<std::string> args,
                                      const std::string& jar = "JARBYTES") {
    exe = file(archive(kImage, {props, jar}), "setup.bin");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    auto result = doInstall(static_cast<int>(args.size()), argv.data(), exe.c_str());
    err = testing::internal::GetCapturedStderr();
    return result;
  }
  EnvGuard env;
  std::string exe;
};

// A relative neb.install.dir is taken under HOME, and -N-D arguments override properties. The
// saved nebprops.txt keeps the order, with the overridden port and the absolute directory, but
// leaves out neb.install.
TEST_F(Install, RelativeDirectoryUnderHome) {
  auto p = install(
      "neb.name=app\nneb.host=h\nneb.port=7001\nneb.install.dir=apps/neb\n"
      "neb.query.installDir=false\n",
      {"./setup.bin", "-N-Dneb.port=8001", "pass-through"});
  ASSERT_TRUE(p) << err;
  std::string dir = d / "home/apps/neb";
  EXPECT_STREQ(p->getProp("neb.install.dir"), dir.c_str());
  EXPECT_STREQ(p->getProp("neb.install"), "true");
  EXPECT_STREQ(p->getProp("neb.port"), "8001");
  // The installed program is the image, in bin/ under the name typed.
  EXPECT_EQ(readText(dir + "/app/bin/setup.bin"), kImage);
  // initial_argv[0] now names the installed program.
  EXPECT_STREQ(initial_argv[0], (dir + "/app/bin/setup.bin").c_str());
  // The jar goes to lib/ of the install directory, not of the app.
  EXPECT_EQ(readText(dir + "/lib/neb.jar"), "JARBYTES");
  std::string saved = readText(dir + "/app/bin/nebprops.txt");
  EXPECT_EQ(saved, "neb.name=app\nneb.host=h\nneb.port=8001\nneb.install.dir=" + dir +
                       "\nneb.query.installDir=false\n");
}

TEST_F(Install, EnvironmentOverridesAndRenames) {
  env.set("NEB_INSTALL_DIR", d / "opt//x");
  auto p = install("neb.name=app\nneb.install.dir=/ignored\nneb.program.name=runme\n",
                   {"/somewhere/setup.bin", "-N-Dneb.name=other"});
  ASSERT_TRUE(p) << err;
  EXPECT_STREQ(p->getProp("neb.install.dir"), (d / "opt/x").c_str());
  EXPECT_EQ(readText(d / "opt/x/other/bin/runme"), kImage);
  EXPECT_EQ(access((d / "ignored").c_str(), F_OK), -1);

  // A relative NEB_INSTALL_DIR is also taken under HOME.
  env.set("NEB_INSTALL_DIR", "rel");
  p = install("neb.name=app\n", {"/somewhere/setup.bin"});
  ASSERT_TRUE(p) << err;
  EXPECT_EQ(readText(d / "home/rel/app/bin/setup.bin"), kImage)
      << "the file name of argument 0, directly in bin/";
}

// With neither the variable nor the property set, the directory is neb under HOME.
TEST_F(Install, DefaultDirectoryIsNebUnderHome) {
  auto p = install("neb.name=app\n", {"setup.bin"});
  ASSERT_TRUE(p) << err;
  EXPECT_STREQ(p->getProp("neb.install.dir"), (d / "home/neb").c_str());
}

// Each failure returns null and leaves its reason on stderr: no neb.name, an install directory
// blocked by a file, and a program with no archive.
TEST_F(Install, FailuresBeforeTheProgramIsInstalled) {
  EXPECT_FALSE(install("neb.host=h\n", {"setup.bin"}));
  EXPECT_NE(err.find("FAILURE: Cannot install: neb.name not specified in install properties, "
                     "exiting... at "),
            std::string::npos)
      << err;

  d.write("home/blocked", "");
  EXPECT_FALSE(install("neb.name=app\nneb.install.dir=blocked\n", {"setup.bin"}));
  EXPECT_NE(err.find("'cannot create install directory' '" + (d / "home/blocked/app/bin") + "'"),
            std::string::npos)
      << err;

  std::string plain = file(kImage, "plain");
  char a0[] = "plain";
  char* argv[] = {a0, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(doInstall(1, argv, plain.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("installation file is corrupted"),
            std::string::npos);
}

// When the second entry, the jar, is missing, doInstall throws instead of returning null.
TEST_F(Install, MissingJarEntryIsThrown) {
  exe = file(archive(kImage, {"neb.name=app\n"}), "setup.bin");
  char a0[] = "setup.bin";
  char* argv[] = {a0, nullptr};
  EXPECT_THROW(doInstall(1, argv, exe.c_str()), NebError);
}

}  // namespace
