// The launcher's entry in-process: the tool's command line on its good
// paths, the bootstrap's -N-D arguments, and the run sequence up to the
// package download (required properties, proxy and credentials). The usage
// errors, which end the process, are driven through the real program by the
// neb-cli integration tests.
#include "nebmain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "URL.h"
#include "debug.h"
#include "http_fixture.h"
#include "launcher_testdir.h"
#include "util.h"

namespace {

// A writable argv built from strings, as the launcher edits it in place.
class Argv {
 public:
  // store_ owns the strings and ptrs_ points into each one's buffer, with a final nullptr as a
  // real argv has; store_ is filled once here and never resized, so those pointers stay valid.
  Argv(std::initializer_list<std::string> args) : store_(args) {
    for (auto& s : store_) ptrs_.push_back(&s[0]);
    ptrs_.push_back(nullptr);
  }
  // Counts the program name but not the terminating nullptr.
  int argc() const { return static_cast<int>(store_.size()); }
  // The launcher may overwrite or null these slots to consume options; store_ keeps the original
  // strings either way.
  char** argv() { return ptrs_.data(); }
  // The arguments left for the Java program after option parsing.
  std::vector<std::string> remaining() const {
    // Skips argv[0] and every slot the launcher has nulled, and reads the rest through their
    // current pointers, so edits the launcher made in place show up here.
    std::vector<std::string> out;
    for (size_t i = 1; i < store_.size(); ++i)
      if (ptrs_[i]) out.push_back(ptrs_[i]);
    return out;
  }

 private:
  std::vector<std::string> store_;
  std::vector<char*> ptrs_;
};

using Strings = std::vector<std::string>;

// getPropsFromCmdLine first adds fifteen defaults in a fixed order; the -n option then appends
// neb.name as the sixteenth entry. The comparison is by index, so the order counts too.
TEST(CommandLine, DefaultsInOrder) {
  Argv a{"neb", "-n", "app"};
  auto p = getPropsFromCmdLine(a.argc(), a.argv());
  Strings want = {"neb.install.dir=.",    "neb.host=localhost",        "neb.jre.host=localhost",
                  "neb.port=7001",        "neb.jre.port=7001",         "neb.progress=true",
                  "neb.start.root=false", "neb.vm.order=SM",           "neb.verbose=false",
                  "neb.depend=true",      "neb.update=true",           "neb.heap.min=4",
                  "neb.heap.max=16",      "neb.query.proxyInfo=false", "neb.query.installDir=true",
                  "neb.name=app"};
  Strings got;
  for (int i = 0; i < p->getCount(); ++i) got.push_back(p->getProp(i));
  EXPECT_EQ(got, want);
  // Both "-n" and "app" are consumed, leaving nothing for the Java program.
  EXPECT_TRUE(a.remaining().empty());
}

// The run is expected to set NEB_VERBOSE_CLASSLOAD to "true". Clearing it first makes that check
// meaningful, and clearing it again at the end keeps it from leaking into other tests.
TEST(CommandLine, EveryOptionAndPassThrough) {
  unsetenv("NEB_VERBOSE_CLASSLOAD");
  for (bool longNames : {false, true}) {
    // Picks the short or the long spelling of an option, depending on the current pass.
    auto n = [&](const char* s, const char* l) { return std::string(longNames ? l : s); };
    // Edge cases mixed into one line: "-dash-value" is taken as the value of -n even though it
    // starts with a dash, "-mx" has no digits, "-vm smo" is given in lower case, and "--debug",
    // "--" and the bare words are meant to pass through.
    Argv a{"neb",
           "first",
           "--debug",
           n("-h", "-host"),
           "H",
           n("-p", "-port"),
           "99",
           n("-n", "-name"),
           "-dash-value",
           n("-d", "-dir"),
           "/inst",
           "-jre",
           "J",
           n("-nl", "-nolaunch"),
           n("-nu", "-noupdate"),
           n("-v", "-verbose"),
           n("-r", "-root"),
           n("-nq", "-noquery"),
           n("-np", "-noprogress"),
           n("-pr", "-proxy"),
           "-vm",
           "smo",
           "-Dx=y=z",
           "-D=e",
           "-Dneb.proxyHost=ph",
           "-ms32m",
           "-mx",
           "--",
           "last"};
    auto p = getPropsFromCmdLine(a.argc(), a.argv());
    // -h sets both neb.host and neb.jre.host, and -p sets both ports. -D splits at the first '='
    // only, so "-Dx=y=z" gives key x with value "y=z", and "-D=e" gives an empty key.
    struct {
      const char* key;
      const char* value;
    } want[] = {
        {"neb.host", "H"},
        {"neb.jre.host", "H"},
        {"neb.port", "99"},
        {"neb.jre.port", "99"},
        {"neb.name", "-dash-value"},
        {"neb.install.dir", "/inst"},
        {"neb.jre.name", "J"},
        {"neb.launch", "false"},
        {"neb.update", "false"},
        {"neb.verbose", "true"},
        {"neb.start.root", "true"},
        {"neb.query.installDir", "false"},
        {"neb.progress", "false"},
        {"neb.query.proxyInfo", "true"},
        {"neb.vm.order", "SMO"},
        {"x", "y=z"},
        {"", "e"},
        {"neb.proxyHost", "ph"},
        {"neb.heap.min", "32"},
        {"neb.heap.max", ""},
    };
    // An unset key is printed as "(unset)", so the failure shows which property is missing instead
    // of comparing against null.
    for (const auto& w : want) {
      const char* got = p->getProp(w.key);
      EXPECT_STREQ(got ? got : "(unset)", w.value) << w.key << (longNames ? " (long)" : "");
    }
    // "first" and "last" pass through unchanged, while "--debug" and "--" reach the Java program
    // with one dash fewer.
    EXPECT_EQ(a.remaining(), Strings({"first", "-debug", "-", "last"}));
    ASSERT_NE(getenv("NEB_VERBOSE_CLASSLOAD"), nullptr);
    EXPECT_STREQ(getenv("NEB_VERBOSE_CLASSLOAD"), "true");
  }
  unsetenv("NEB_VERBOSE_CLASSLOAD");
}

// A repeated option overwrites the value in its property's existing slot rather than appending a
// new one. "-mx128k" keeps only its leading digits, giving 128.
TEST(CommandLine, LaterOptionReplacesInPlace) {
  Argv a{"neb", "-n", "a", "-h", "h1", "-n", "b", "-host", "h2", "-mx64", "-mx128k"};
  auto p = getPropsFromCmdLine(a.argc(), a.argv());
  EXPECT_STREQ(p->getProp("neb.name"), "b");
  EXPECT_STREQ(p->getProp("neb.host"), "h2");
  EXPECT_STREQ(p->getProp("neb.heap.max"), "128");
  // neb.name was first added at index 15, after the fifteen defaults, and the second -n rewrote
  // that same slot.
  EXPECT_STREQ(p->getProp(15), "neb.name=b");  // the first position stays
  // Sixteen entries, as in the defaults test: host and heap.max replace default slots, so nothing
  // beyond neb.name is appended.
  EXPECT_EQ(p->getCount(), 16);
}

// parseMem stores the leading decimal digits of its text under the key: "32m" gives "32" and "1x2"
// gives "1". Text with no leading digit ("" or "m") still stores a property, with an empty value.
TEST(CommandLine, ParseMemAndLegalVMString) {
  Properties p;
  struct {
    const char* in;
    const char* out;
  } mem[] = {{"32", "32"}, {"32m", "32"}, {"", ""}, {"m", ""}, {"1x2", "1"}};
  for (const auto& c : mem) {
    std::string text = c.in;
    // The text is a fresh copy for each case, because parseMem receives a writable char pointer.
    parseMem(&text[0], "k", &p);
    EXPECT_STREQ(p.getProp("k"), c.out) << c.in;
  }
  // legalVMString upper-cases the order in place.
  char order[] = "sMo";
  legalVMString(order);
  EXPECT_STREQ(order, "SMO");
}

// trim returns the text with leading and trailing spaces, tabs, CR and LF removed, keeping the
// inner space; text that is all whitespace gives "". parseProperties turns each -N-D argument into
// a property, split at the first '='.
TEST(CommandLine, TrimAndBootstrapProperties) {
  char text[] = " \t dir name \r\n";
  EXPECT_STREQ(trim(text), "dir name");
  char blank[] = " \n";
  EXPECT_STREQ(trim(blank), "");

  Properties p;
  Argv a{"boot", "-N-Da=1", "-N-Dnoeq", "keep", "-N-D=v", "-N-version", "-N-Db=x=y"};
  parseProperties(a.argc(), a.argv(), &p);
  EXPECT_STREQ(p.getProp("a"), "1");
  EXPECT_STREQ(p.getProp(""), "v");
  EXPECT_STREQ(p.getProp("b"), "x=y");
  // "-N-Dnoeq" has no '=', so it makes no property, yet it is still consumed. "-N-version" is not
  // a -N-D argument and stays.
  EXPECT_EQ(p.getProp("noeq"), nullptr);
  EXPECT_EQ(a.remaining(), Strings({"keep", "-N-version"}));
}

// dupCmdLine copies the command line into the globals initial_argc and initial_argv, putting the
// resolved path in argv[0] when realpath succeeds. Each call replaces the saved copy.
TEST(CommandLine, DupCmdLineKeepsTheFirstCommandLine) {
  LauncherTestDir dir;
  std::string exe = dir.write("bin/prog", "");
  Argv a{exe + "/../prog", "-n", "app"};
  Argv b{dir / "bin/../bin/prog", "-n", "app"};
  dupCmdLine(b.argc(), b.argv());
  // Nulling b's slot after the copy checks that initial_argv holds its own strings.
  b.argv()[1] = nullptr;  // later edits do not reach the copy
  char real[NEB_MAX_PATH];
  // The expected argv[0] is the canonical path, because the scratch directory itself may sit
  // behind symlinks.
  ASSERT_NE(realpath(exe.c_str(), real), nullptr);
  ASSERT_EQ(initial_argc, 3);
  EXPECT_STREQ(initial_argv[0], real);
  EXPECT_STREQ(initial_argv[1], "-n");
  EXPECT_STREQ(initial_argv[2], "app");
  EXPECT_EQ(initial_argv[3], nullptr);

  // exe names a regular file, so "exe/../prog" cannot resolve (a path component is not a
  // directory), and the typed name is kept.
  dupCmdLine(a.argc(), a.argv());  // cannot be resolved: the typed name stays
  EXPECT_EQ(std::string(initial_argv[0]), exe + "/../prog");
  // setInitialArgv0 replaces slot 0 only; the other saved arguments stay.
  setInitialArgv0("/new/exe");
  EXPECT_STREQ(initial_argv[0], "/new/exe");
  EXPECT_STREQ(initial_argv[2], "app");
}

// The bootstrap flavour reads nebprops.txt beside the executable, which
// lets a test leave out the properties the tool always has.
class BootstrapRun : public testing::Test {
 protected:
  // Runs main0 as the bootstrap installed at <dir>/inst/app/bin/neb_boot.
  // Returns the status, or -1 when main0 threw (message in thrown_).
  int run(const char* props, std::initializer_list<std::string> extra = {}) {
    // Writes an empty executable on every call. A null props writes no nebprops.txt, while ""
    // writes an empty one. dir_ lives for the whole test, so a file written by an earlier call
    // would still be found by a later run(nullptr).
    exe_ = dir_.write("inst/app/bin/neb_boot", "");
    if (props) dir_.write("inst/app/bin/nebprops.txt", props);
    std::vector<std::string> args = {exe_};
    args.insert(args.end(), extra);
    std::vector<char*> ptrs;
    for (auto& s : args) ptrs.push_back(&s[0]);
    ptrs.push_back(nullptr);
    // stderr is captured across main0 and collected after the catch, so the FAILURE text is kept
    // even when main0 throws.
    testing::internal::CaptureStderr();
    int rc = -1;
    try {
      // argv[0] is the bootstrap's own path; main0 looks for nebprops.txt in that directory.
      rc = main0(static_cast<int>(args.size()), ptrs.data(), NebFlavour::Bootstrap);
    } catch (const NebError& e) {
      thrown_ = e.what();
    }
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }

  LauncherTestDir dir_;
  std::string exe_, err_, thrown_;
};

// Required properties are checked in the order name, host, port, and only the first missing one is
// reported; an empty file therefore reports neb.name.
TEST_F(BootstrapRun, MissingRequiredProperties) {
  struct Case {
    const char* props;
    const char* message;
  } cases[] = {
      {"neb.host=h\nneb.port=1\n", "neb.name missing from properties, exiting..."},
      {"neb.name=app\nneb.port=1\n", "neb.host missing from properties, exiting..."},
      {"neb.name=app\nneb.host=h\n", "neb.port missing from properties, exiting..."},
      {"", "neb.name missing from properties, exiting..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.props), 1) << c.props;
    // FullMatch requires the whole of stderr to be exactly this one line, ending with a number and
    // "of neb".
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        err_, std::string("FAILURE: ") + c.message + " at [0-9]+ of neb\n"))
        << err_;
  }
}

// With no properties file the run returns 1. The message names the resolved directory, so the
// expected path is built from realpath rather than from dir_.
TEST_F(BootstrapRun, MissingPropertiesFile) {
  EXPECT_EQ(run(nullptr), 1);
  std::string path = dir_ / "inst/app/bin/nebprops.txt";
  char real[NEB_MAX_PATH];
  ASSERT_NE(realpath((dir_ / "inst/app/bin").c_str(), real), nullptr);
  std::string realPath = std::string(real) + "/nebprops.txt";
  EXPECT_NE(err_.find("FAILURE: 'bootstrapper cannot find properties file' '" + realPath + "' at "),
            std::string::npos)
      << err_;
}

TEST_F(BootstrapRun, NameFromArgumentsReachesTheDownload) {
  // -N-D arguments add to the file's properties before the check; with no
  // server at the closed port and nothing installed the run ends in the
  // local loading error.
  ClosedPort closed;
  std::string port = std::to_string(closed.port());
  // The file has no neb.name; only the -N-D argument supplies it, yet the run gets past the
  // required-property check and reaches the connection attempt.
  EXPECT_EQ(run(("neb.host=127.0.0.1\nneb.port=" + port + "\n").c_str(), {"-N-Dneb.name=app"}), 1);
  EXPECT_NE(err_.find("NEB Update error occurred: 'cannot connect to Brisel host/port 127.0.0.1/" +
                      port + " line "),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find("Local NEB loading error: 'cannot load local OSD file: "), std::string::npos)
      << err_;
}

// The tool flavour with -nq runs without a dialogue; with no package
// installed and -nu the run ends at the local load, after the HTTP settings
// are made.
class ToolRun : public testing::Test {
 protected:
  // Proxy and credentials are static URL state that would otherwise carry over from one run or
  // test to the next, so SetUp clears them and TearDown clears them again.
  void SetUp() override {
    URL::setProxy(nullptr, 0);
    URL::setAuthenticationInfo(nullptr, nullptr);
  }
  void TearDown() override { SetUp(); }
  std::string run(std::vector<std::string> extra) {
    // -nq skips the dialogue, -nu skips the update, and -d points the install directory into the
    // scratch dir. The extra arguments come after these, so a second -n or -d replaces the earlier
    // value.
    std::vector<std::string> args = {"neb", "-n", "app", "-nq", "-nu", "-d", dir_ / "inst"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> ptrs;
    for (auto& s : args) ptrs.push_back(&s[0]);
    ptrs.push_back(nullptr);
    testing::internal::CaptureStderr();
    // The result is "(returned N)" with main0's status, or the NebError message if main0 threw.
    std::string result = "(returned)";
    try {
      result = "(returned " +
               std::to_string(main0(static_cast<int>(args.size()), ptrs.data(), NebFlavour::Tool)) +
               ")";
    } catch (const NebError& e) {
      result = e.what();
    }
    testing::internal::GetCapturedStderr();
    return result;
  }
  LauncherTestDir dir_;
};

// The port is truncated to 16 bits: 73616 = 65536 + 8080 gives 8080. A result of 0 sets no proxy,
// so "0", "abc" and 65536 (which truncates to 0) all leave the host unset.
TEST_F(ToolRun, ProxyPortRules) {
  struct Case {
    const char* port;
    const char* host;
    unsigned short want;
  } cases[] = {
      {"8080", "ph", 8080}, {"73616", "ph", 8080},  // truncated to 16 bits
      {"0", nullptr, 0},    {"abc", nullptr, 0},   {"65536", nullptr, 0},
  };
  for (const auto& c : cases) {
    // Resetting before each case keeps a proxy left by the previous case from hiding a case that
    // should set none.
    SetUp();
    EXPECT_EQ(run({"-Dneb.proxyHost=ph", std::string("-Dneb.proxyPort=") + c.port}),
              "(returned 1)");
    const char* host = URL::getProxyHost();
    EXPECT_STREQ(host ? host : "(none)", c.host ? c.host : "(none)") << c.port;
    if (c.host) {
      EXPECT_EQ(URL::getProxyPort(), c.want) << c.port;
    }
  }
  SetUp();
  // A host without a port sets no proxy.
  run({"-Dneb.proxyHost=ph"});  // no port: no proxy
  EXPECT_EQ(URL::getProxyHost(), nullptr);
}

TEST_F(ToolRun, CredentialsAndInstallDirectory) {
  // With both user and password the run sets a Basic authorization header. The install directory
  // is created even though the run ends at the local load.
  EXPECT_EQ(run({"-Dneb.user=u", "-Dneb.password=pw"}), "(returned 1)");
  EXPECT_STREQ(URL::getAuthHeader(), "Basic dTpwdw==");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "inst"));
  // SetUp is not called between the two runs, so a null header here means the user-only run itself
  // dropped the earlier credentials.
  run({"-Dneb.user=u"});
  EXPECT_EQ(URL::getAuthHeader(), nullptr);
}

TEST_F(ToolRun, OverlongValuesAreRefused) {
  // A 1100-character name is refused with a "package URL too long" error, and an install path of
  // NEB_MAX_PATH characters with "path too long: ".
  std::string longName(1100, 'n');
  std::string msg = run({"-n", longName});
  // rfind(..., 0) == 0 checks that the message starts with the expected text.
  EXPECT_EQ(msg.rfind("package URL too long", 0), 0u) << msg;
  std::string longDir(NEB_MAX_PATH, 'd');
  msg = run({"-d", longDir});
  EXPECT_EQ(msg.rfind("path too long: ", 0), 0u) << msg.substr(0, 40);
}

}  // namespace
