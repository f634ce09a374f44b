// Finding installed runtimes (layouts, JAVA_HOME, PATH, links) and starting
// one as a child process with an argument vector.
#include "UnixVM.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debug.h"
#include "nebmain.h"
#include "vm_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// One runtime directory to build, and what isValidJavaHome should give for it; classLayout and
// javaProgram are compared only when valid is 1.
struct LayoutCase {
  Strings files;  // bin/... programs are made executable
  int valid;
  int classLayout;
  // 1 when the chosen program is bin/java and 0 for bin/jre; the sixth case expects bin/jre when
  // both programs are there.
  int javaProgram;
};

// The cases show that bin/jre is accepted only with lib/rt.jar, and that a program alone or a
// library file alone is refused. With several library files, classes.zip is the layout reported.
TEST(UnixVMLayout, AcceptedLayoutsAndTheirOrder) {
  const LayoutCase cases[] = {
      {{"bin/java", "lib/classes.zip"}, 1, NEB_LAYOUT_CLASSES_ZIP, 1},
      {{"bin/jre", "lib/rt.jar"}, 1, NEB_LAYOUT_RT_JAR, 0},
      {{"bin/java", "lib/rt.jar"}, 1, NEB_LAYOUT_RT_JAR, 1},
      {{"bin/java", "lib/modules"}, 1, NEB_LAYOUT_MODULES, 1},
      // classes.zip wins over the later layouts when both are there.
      {{"bin/java", "lib/classes.zip", "lib/rt.jar", "lib/modules"}, 1, NEB_LAYOUT_CLASSES_ZIP, 1},
      {{"bin/jre", "bin/java", "lib/rt.jar"}, 1, NEB_LAYOUT_RT_JAR, 0},
      {{"bin/java"}, 0, 0, 0},
      {{"bin/jre", "lib/modules"}, 0, 0, 0},
      {{"lib/modules"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    LauncherTestDir d;
    for (const auto& f : c.files) {
      std::string p = d.write("rt/" + f, "x");
      // rfind at position 0 matches only a prefix, so only the bin/ programs get mode 0755; the
      // next test shows a program without execute permission is refused.
      if (f.rfind("bin/", 0) == 0) chmod(p.c_str(), 0755);
    }
    int layout = -1, java = -1;
    char resolved[NEB_MAX_PATH] = "";
    std::string what = ::testing::PrintToString(c.files);
    // The path carries a trailing slash, so the resolved-path check below has one to strip; `what`
    // names the failing case.
    EXPECT_EQ(isValidJavaHome((d / "rt/").c_str(), &layout, &java, resolved), c.valid) << what;
    if (!c.valid) continue;
    EXPECT_EQ(layout, c.classLayout) << what;
    EXPECT_EQ(java, c.javaProgram) << what;
    EXPECT_EQ(std::string(resolved), d / "rt") << "resolved, without the trailing '/'";
  }
}

// A program of mode 0644 makes the directory invalid even with lib/modules present. A path that
// does not exist and a null path also return 0, here called with no resolved-path buffer.
TEST(UnixVMLayout, ProgramMustBeExecutableAndPathMustExist) {
  LauncherTestDir d;
  d.write("rt/bin/java", "x");  // mode 0644
  d.write("rt/lib/modules", "x");
  int layout, java;
  EXPECT_EQ(isValidJavaHome((d / "rt").c_str(), &layout, &java), 0);
  EXPECT_EQ(isValidJavaHome((d / "missing").c_str(), &layout, &java), 0);
  EXPECT_EQ(isValidJavaHome(nullptr, &layout, &java), 0);
}

class UnixVMSearch : public ::testing::Test {
 protected:
  // Both variables are removed so the search sees only what each test sets; NoPathAtAll relies on
  // PATH being unset.
  void SetUp() override {
    env.unset("JAVA_HOME");
    env.unset("PATH");
  }
  EnvGuard env;
  LauncherTestDir d;
  Properties props;
};

// PATH also leads to a valid runtime, yet the JAVA_HOME one is chosen, and the layout reported is
// the chosen runtime's.
TEST_F(UnixVMSearch, JavaHomeComesFirst) {
  std::string home = makeRuntime(d, "jdk", "bin/java", "lib/modules");
  std::string other = makeRuntime(d, "other", "bin/java", "lib/rt.jar");
  env.set("JAVA_HOME", home);
  env.set("PATH", other + "/bin");
  UnixVM vm;
  vm.load(&props);
  EXPECT_STREQ(vm.getJavaHome(), home.c_str());
  EXPECT_EQ(vm.getClassLayout(), NEB_LAYOUT_MODULES);
}

// JAVA_HOME names a missing directory, so the search goes on to PATH. The two empty entries at its
// start and the missing directory do not end it, and the first valid entry wins over the second.
TEST_F(UnixVMSearch, PathEntriesInOrderAfterAnInvalidJavaHome) {
  std::string first = makeRuntime(d, "first", "bin/jre", "lib/rt.jar");
  makeRuntime(d, "second", "bin/java", "lib/classes.zip");
  env.set("JAVA_HOME", d / "nothing-here");
  env.set("PATH", "::" + d.path() + "/nowhere:" + first + "/bin:" + d.path() + "/second/bin");
  UnixVM vm;
  vm.load(&props);
  EXPECT_STREQ(vm.getJavaHome(), first.c_str());
  // 0 because first has bin/jre, not bin/java.
  EXPECT_EQ(vm.usesJavaProgram(), 0);
}

// Only a link to bin/java is on PATH; the home found is the directory the link leads into, not
// d/usr.
TEST_F(UnixVMSearch, JavaReachedThroughASymbolicLink) {
  std::string jdk = makeRuntime(d, "opt/jdk", "bin/java", "lib/modules");
  std::filesystem::create_directories(d / "usr/bin");
  ASSERT_EQ(symlink((jdk + "/bin/java").c_str(), (d / "usr/bin/java").c_str()), 0);
  env.set("PATH", d / "usr/bin");
  UnixVM vm;
  vm.load(&props);
  EXPECT_STREQ(vm.getJavaHome(), jdk.c_str());
}

// The empty entry after the missing directory stops the search, so the valid runtime behind it is
// never reached and load throws.
TEST_F(UnixVMSearch, AnEmptyEntryEndsThePath) {
  std::string jdk = makeRuntime(d, "jdk", "bin/java", "lib/modules");
  env.set("PATH", d.path() + "/none::" + jdk + "/bin");
  UnixVM vm;
  try {
    vm.load(&props);
    FAIL() << "found " << vm.getJavaHome();
  } catch (const NebError& e) {
    EXPECT_STREQ(e.what(), "no valid JAVA_HOME found in local environment or PATH");
  }
}

// With both variables unset the message lacks the 'or PATH' of the previous test, where PATH was
// set.
TEST_F(UnixVMSearch, NoPathAtAll) {
  UnixVM vm;
  try {
    vm.load(&props);
    FAIL();
  } catch (const NebError& e) {
    EXPECT_STREQ(e.what(), "no valid JAVA_HOME found in local environment");
  }
}

// Given a directory holding a runtime, the constructor accepts it and gives its bin/ programs
// execute permission, as keytool shows. A directory with bin/java but no library file makes it
// throw.
TEST(UnixVMHome, GivenDirectoryGetsExecutableProgramsOrIsRefused) {
  LauncherTestDir d;
  d.write("jre/bin/java", "#!/bin/sh\n");  // downloaded: mode 0644
  d.write("jre/bin/keytool", "");
  d.write("jre/lib/modules", "x");
  UnixVM vm((d / "jre").c_str());
  EXPECT_STREQ(vm.getJavaHome(), (d / "jre").c_str());
  struct stat st;
  ASSERT_EQ(stat((d / "jre/bin/keytool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  d.write("empty/bin/java", "");
  try {
    UnixVM bad((d / "empty").c_str());
    FAIL();
  } catch (const NebError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'" + (d / "empty") + "' is *NOT* a valid JAVA_HOME directory");
  }
}

// setClasspath puts the runtime's library files for the layout before the Classpath elements:
// classes.zip, rt.jar then i18n.jar, or nothing for modules.
TEST(UnixVMClasspath, LibraryHeadPerLayout) {
  EnvGuard env;
  Classpath cp;
  cp.addElement("/i/lib/neb.jar");
  cp.addElement("/i/app/app.jar");
  const struct {
    int layout;
    std::string want;
  } cases[] = {
      {NEB_LAYOUT_CLASSES_ZIP, "/j/lib/classes.zip:/i/lib/neb.jar:/i/app/app.jar"},
      {NEB_LAYOUT_RT_JAR, "/j/lib/rt.jar:/j/lib/i18n.jar:/i/lib/neb.jar:/i/app/app.jar"},
      {NEB_LAYOUT_MODULES, "/i/lib/neb.jar:/i/app/app.jar"},
  };
  // No expected value holds anything of the case before it, so each call replaces CLASSPATH rather
  // than adding to it.
  env.unset("CLASSPATH");
  for (const auto& c : cases) {
    setClasspath("/j", &cp, c.layout);
    EXPECT_EQ(std::string(getenv("CLASSPATH")), c.want);
  }
}

TEST(UnixVMOwnDir, VersionCommasAndSlashes) {
  // Commas in the version become dots and join the fixed name with '_': 1,1,8 gives
  // .neb_jre_linux_x86_1.1.8. A null version adds no suffix, and a trailing slash on the home is
  // not doubled.
  EXPECT_EQ(ownJreDir("/home/u", "1,1,8"), "/home/u/.neb_jre_linux_x86_1.1.8");
  EXPECT_EQ(ownJreDir("/home/u/", nullptr), "/home/u/.neb_jre_linux_x86");
  EXPECT_THROW(ownJreDir("/home/u", "1/../../../etc"), NebError);
  // The directory is recorded as one line of nebprops.txt: a version with a
  // line break would add properties of the server's choosing there.
  for (const char* version : {"1\nneb.host=evil", "1\r", "1\x01", "1\x7f"})
    EXPECT_THROW(ownJreDir("/home/u", version), NebError) << version;
}

// A runtime whose program records what it was started with.
class UnixVMStart : public ::testing::Test {
 protected:
  // bin/java is the fakeJavaScript program, which leaves record.args and record.cp behind;
  // FAKE_JAVA_EXIT is unset, so only tests that set it choose the exit status.
  void SetUp() override {
    record = d / "record";
    home = makeRuntime(d, "jdk", "bin/java", "lib/modules", fakeJavaScript(record));
    env.unset("FAKE_JAVA_EXIT");
    cp.addElement("/i/lib/neb.jar");
  }
  // waitForDeath comes first so the child has finished writing record.args before it is read.
  Strings startAndRead(UnixVM& vm, const char* mainClass) {
    vm.invokeMain(mainClass, &cp, &props, &args);
    vm.waitForDeath();
    return readLines(record + ".args");
  }
  EnvGuard env;
  LauncherTestDir d;
  std::string record, home;
  Classpath cp;
  Properties props;
  StringList args;
};

// Expected order: -noverify, the heap bounds as -ms and -mx in megabytes, each property as -D in
// the order added (heap ones included), the main class, then the arguments. Values with blanks
// stay one argument each.
TEST_F(UnixVMStart, ArgumentVectorInItsFixedOrder) {
  props.addProp("neb.name", "app");
  props.addProp("neb.heap.min", "8");
  props.addProp("neb.heap.max", "64");
  props.addProp("title", "two words");
  args.addElement("-debug");
  args.addElement("file with blanks");
  UnixVM vm(home.c_str());
  Strings want = {"-noverify",
                  "-ms8m",
                  "-mx64m",
                  "-Dneb.name=app",
                  "-Dneb.heap.min=8",
                  "-Dneb.heap.max=64",
                  "-Dtitle=two words",
                  "demo.Main",
                  "-debug",
                  "file with blanks"};
  EXPECT_EQ(startAndRead(vm, "demo.Main"), want);
  // The classpath is not in the argument vector; with the modules layout it holds only neb.jar.
  EXPECT_EQ(readText(record + ".cp"), "/i/lib/neb.jar");
  EXPECT_EQ(vm.commandLine("demo.Main", &props, &args).front(), home + "/bin/java");
}

TEST_F(UnixVMStart, DefaultHeapAndTheJreProgram) {
  std::string jre = makeRuntime(d, "jre", "bin/jre", "lib/rt.jar", fakeJavaScript(record));
  UnixVM vm(jre.c_str());
  // With no heap properties the bounds default to 4 and 48 megabytes, and empty props add no -D
  // arguments.
  EXPECT_EQ(startAndRead(vm, "M"), (Strings{"-noverify", "-ms4m", "-mx48m", "M"}));
  EXPECT_EQ(readText(record + ".cp"), jre + "/lib/rt.jar:" + jre + "/lib/i18n.jar:/i/lib/neb.jar");
}

// A property value, two arguments and the main class all hold shell syntax; the file still being
// absent afterwards shows no shell ran any of it.
TEST_F(UnixVMStart, ShellTextInValuesIsNeverRun) {
  std::string victim = d / "pwned";
  props.addProp("evil", ("x; touch " + victim).c_str());
  args.addElement(("$(touch " + victim + ")").c_str());
  args.addElement(("`touch " + victim + "`").c_str());
  UnixVM vm(home.c_str());
  Strings got = startAndRead(vm, ("Main;touch " + victim).c_str());
  EXPECT_EQ(access(victim.c_str(), F_OK), -1) << "a shell ran part of the command";
  // Seven: -noverify, -ms4m, -mx48m, the property, the main class and the two arguments, so index
  // 3 is the property and 5 the first argument.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[3], "-Devil=x; touch " + victim);
  EXPECT_EQ(got[5], "$(touch " + victim + ")");
}

TEST_F(UnixVMStart, WithoutRuntimeOrWithAMissingProgram) {
  UnixVM empty;
  EXPECT_THROW(empty.invokeMain("M", &cp, &props, &args), NebError);
  UnixVM vm(home.c_str());
  ASSERT_EQ(unlink((home + "/bin/java").c_str()), 0);
  // The child reports that it cannot run; the launcher ends normally.
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(vm.invokeMain("M", &cp, &props, &args));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cannot exec " + home + "/bin/java: No such file or directory\n");
}

TEST_F(UnixVMStart, ExitStatusOtherThan90EndsNormally) {
  UnixVM vm(home.c_str());
  for (const char* status : {"0", "1", "89", "91"}) {
    env.set("FAKE_JAVA_EXIT", status);
    EXPECT_NO_THROW(startAndRead(vm, "M")) << status;
  }
}

// Exit status 90 replaces the process with the first command line: run in
// a child process whose first command line writes a marker file.
TEST_F(UnixVMStart, ExitStatus90RestartsWithTheFirstCommandLine) {
  std::string marker = d / "restarted";
  // printf '%s|' ends each argument with '|', so the marker shows argument boundaries; argument 0
  // is not part of "$@".
  std::string script =
      d.write("relaunch.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker + "'\n");
  chmod(script.c_str(), 0755);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string a0 = script, a1 = "-n", a2 = "app two";
    char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
    // dupCmdLine keeps its own copy of these three arguments, and that copy is what a status-90
    // restart runs.
    dupCmdLine(3, argv);
    a1 = "changed later";  // the copy is what counts
    setenv("FAKE_JAVA_EXIT", "90", 1);
    UnixVM vm(home.c_str());
    vm.invokeMain("M", &cp, &props, &args);
    _exit(3);  // only reached when there was no restart
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The text is not 'changed later', because the copy was taken before a1 changed, and 'app two'
  // stays a single argument.
  EXPECT_EQ(readText(marker), "-n|app two|");
}

}  // namespace
