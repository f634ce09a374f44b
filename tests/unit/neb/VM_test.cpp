// Choosing the runtime by the order string: installed runtime, own runtime
// recorded from an earlier download, own runtime downloaded now.
#include "VM.h"

#include <gtest/gtest.h>

#include <string>

#include "UnixVM.h"
#include "debug.h"
#include "vm_test_support.h"

namespace {

// Replaced by SMO: unset, empty, an unknown letter, lowercase, and SMOS. OS, M and even OOO are
// kept as given.
TEST(VMOrder, ValuesAndTheirReplacement) {
  const struct {
    const char* value;
    const char* order;
  } cases[] = {{nullptr, "SMO"}, {"", "SMO"},  {"SX", "SMO"}, {"SMOS", "SMO"},
               {"sm", "SMO"},    {"OS", "OS"}, {"M", "M"},    {"OOO", "OOO"}};
  // A null value is printed as (unset), since streaming a null char pointer is undefined.
  for (const auto& c : cases)
    EXPECT_EQ(VM::vmOrder(c.value), c.order) << (c.value ? c.value : "(unset)");
}

// Each test chooses afresh, with a controlled environment and a fake
// own-runtime download.
class LoadVM : public ::testing::Test {
 protected:
  // PATH points at a directory that is never created, so the real PATH cannot supply a runtime.
  // The static counters are reset because they outlive each test.
  void SetUp() override {
    VM::resetForTest();
    env.unset("JAVA_HOME");
    env.set("PATH", d / "empty-bin");
    downloads = 0;
    downloadDir.clear();
    VM::setJreLoader(&fakeLoader);
  }
  // Restoring the default loader and clearing the choice keeps this fixture's state out of later
  // tests.
  void TearDown() override {
    VM::setJreLoader(nullptr);
    VM::resetForTest();
  }
  // Stands in for the package download: hands out the prepared directory.
  static std::string fakeLoader(const char* url, const char* base, Progress*) {
    // Counting calls and keeping the arguments lets tests check whether and how a download was
    // asked for. An empty downloadDir makes the download fail.
    ++downloads;
    lastUrl = url;
    lastBase = base;
    if (downloadDir.empty()) throw NebError("server down");
    return downloadDir;
  }
  // Returns the NebError message, or an empty string if loadVM succeeded; stderr written meanwhile
  // goes to stderrText.
  std::string loadAndExpectFailure() {
    testing::internal::CaptureStderr();
    std::string msg;
    try {
      VM::loadVM(d.path().c_str(), &props, nullptr);
    } catch (const NebError& e) {
      msg = e.what();
    }
    stderrText = testing::internal::GetCapturedStderr();
    return msg;
  }
  // The own-runtime letter needs all three; with only the host it is skipped.
  void ownRuntimeProps() {
    props.addProp("neb.jre.host", "example.test");
    props.addProp("neb.jre.port", "7001");
    props.addProp("neb.jre.name", "jre17");
  }

  // These are static because fakeLoader is a static function handed over as a plain function
  // pointer, so it cannot reach a test object.
  static int downloads;
  static std::string downloadDir, lastUrl, lastBase;
  EnvGuard env;
  LauncherTestDir d;
  Properties props;
  std::string stderrText;
};
int LoadVM::downloads;
std::string LoadVM::downloadDir, LoadVM::lastUrl, LoadVM::lastBase;

// The second call returns the same object even though JAVA_HOME is gone: the first choice is kept
// until resetForTest.
TEST_F(LoadVM, InstalledRuntimeAndTheSecondCall) {
  std::string jdk = makeRuntime(d, "jdk", "bin/java", "lib/modules");
  env.set("JAVA_HOME", jdk);
  VM* vm = VM::loadVM(d.path().c_str(), &props, nullptr);
  ASSERT_NE(vm, nullptr);
  EXPECT_STREQ(static_cast<UnixVM*>(vm)->getJavaHome(), jdk.c_str());
  env.unset("JAVA_HOME");
  EXPECT_EQ(VM::loadVM(d.path().c_str(), &props, nullptr), vm);
  EXPECT_EQ(VM::theVM(), vm);
}

// With only M the search fails, and theVM stays null.
TEST_F(LoadVM, MicrosoftOnlyFailsNamingTheOrder) {
  props.addProp("neb.vm.order", "M");
  EXPECT_EQ(loadAndExpectFailure(), "cannot load VM with order preference 'M'");
  EXPECT_EQ(VM::theVM(), nullptr);
}

TEST_F(LoadVM, NothingFoundNamesThePlacesSearched) {
  env.set("JAVA_HOME", d / "jdk-gone");
  env.set("PATH", "/nonexistent/a:/nonexistent/b");
  // The stderr report covers each letter of SMO in order, with the JAVA_HOME value and each PATH
  // directory.
  EXPECT_EQ(loadAndExpectFailure(), "cannot load VM with order preference 'SMO'");
  EXPECT_EQ(stderrText,
            "no Java runtime found; searched: JAVA_HOME=" + (d / "jdk-gone") +
                "; PATH directories /nonexistent/a, /nonexistent/b; Microsoft runtime (none on "
                "this platform); own runtime package (no neb.jre.name, neb.jre.host and "
                "neb.jre.port)\n");
  EXPECT_EQ(downloads, 0);
}

TEST_F(LoadVM, OwnRuntimeDownloadedAndRecorded) {
  ownRuntimeProps();
  props.addProp("neb.vm.order", "OS");
  props.addProp("neb.system.home", d.path().c_str());
  props.addProp("neb.name", "app");
  d.write("app/bin/nebprops.txt", "neb.name=app\n");
  downloadDir = makeRuntime(d, "home/.neb_jre_linux_x86", "bin/java", "lib/modules");
  env.set("JAVA_HOME", makeRuntime(d, "jdk", "bin/java", "lib/modules"));  // 'S' comes second
  VM* vm = VM::loadVM((d / "home").c_str(), &props, nullptr);
  EXPECT_STREQ(static_cast<UnixVM*>(vm)->getJavaHome(), downloadDir.c_str());
  EXPECT_EQ(lastUrl, "http://example.test:7001/drp-exports/jre17/");
  EXPECT_EQ(lastBase, d / "home");
  EXPECT_EQ(readText(d / "app/bin/nebprops.txt"),
            "neb.name=app\nneb.local-jre.home=" + downloadDir + "\n");
}

// A valid neb.local-jre.home is used as it is, with no download.
TEST_F(LoadVM, RecordedOwnRuntimeIsUsedWithoutDownload) {
  ownRuntimeProps();
  props.addProp("neb.vm.order", "O");
  std::string jre = makeRuntime(d, "jre", "bin/java", "lib/modules");
  props.addProp("neb.local-jre.home", jre.c_str());
  VM* vm = VM::loadVM(d.path().c_str(), &props, nullptr);
  EXPECT_STREQ(static_cast<UnixVM*>(vm)->getJavaHome(), jre.c_str());
  EXPECT_EQ(downloads, 0);
}

// A recorded directory that no longer exists leads to a download, and when the download fails as
// well, S is tried.
TEST_F(LoadVM, BrokenRecordFallsBackToTheDownloadThenToTheNextLetter) {
  ownRuntimeProps();
  props.addProp("neb.vm.order", "OS");
  props.addProp("neb.local-jre.home", (d / "removed").c_str());
  downloadDir = makeRuntime(d, "fresh", "bin/java", "lib/modules");
  VM* vm = VM::loadVM(d.path().c_str(), &props, nullptr);
  EXPECT_STREQ(static_cast<UnixVM*>(vm)->getJavaHome(), downloadDir.c_str());
  EXPECT_EQ(downloads, 1);

  // A failed download goes on with 'S'.
  VM::resetForTest();
  downloadDir.clear();
  std::string jdk = makeRuntime(d, "jdk", "bin/java", "lib/modules");
  env.set("JAVA_HOME", jdk);
  vm = VM::loadVM(d.path().c_str(), &props, nullptr);
  EXPECT_STREQ(static_cast<UnixVM*>(vm)->getJavaHome(), jdk.c_str());
  // 2, because the second load tried the download again before falling back to JAVA_HOME.
  EXPECT_EQ(downloads, 2);
}

// Without port and name, O is skipped before any download, and with no other letter in the order,
// loading fails.
TEST_F(LoadVM, OwnRuntimeWithoutItsPropertiesIsSkipped) {
  props.addProp("neb.vm.order", "O");
  props.addProp("neb.jre.host", "example.test");  // no port, no name
  EXPECT_EQ(loadAndExpectFailure(), "cannot load VM with order preference 'O'");
  EXPECT_EQ(downloads, 0);
}

}  // namespace
