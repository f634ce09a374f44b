// The in-process runtime without a runtime: its start options, its library
// search, and the Unix opt-in that chooses it.
#include "SunVM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UnixVM.h"
#include "debug.h"
#include "vm_test_support.h"

namespace {

// The class path starts with three runtime archives under the home's lib, then the entries in
// order; the heap sizes follow, and then each property becomes a -D option in the order it was
// added.
TEST(SunVMOptions, ClassPathHeapAndPropertiesInOrder) {
  EnvGuard env;
  env.unset("NEB_VERBOSE_CLASSLOAD");
  Classpath cp;
  cp.addElement("/app/a.jar");
  cp.addElement("/app/b.jar");
  Properties props;
  props.addProp("neb.heap.max", "0");
  props.addProp("x", "1");
  // With neb.heap.max set to "0" the defaults of 4 and 48 megabytes are used.
  std::vector<std::string> want = {
      "-Djava.class.path=/j/lib/classes.zip:/j/lib/rt.jar:/j/lib/i18n.jar:/app/a.jar:/app/b.jar",
      "-Xms4m", "-Xmx48m", "-Dneb.heap.max=0", "-Dx=1"};
  EXPECT_EQ(jvmStartOptions("/j", &cp, &props), want);

  // Adding an existing name replaces its value, so the new heap sizes appear in the same slots.
  props.addProp("neb.heap.min", "8");
  props.addProp("neb.heap.max", "64");
  // The variable only has to exist, even empty, for -verbose:class to follow the heap options.
  env.set("NEB_VERBOSE_CLASSLOAD", "");
  std::vector<std::string> got = jvmStartOptions("/j", &cp, &props);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[1], "-Xms8m");
  EXPECT_EQ(got[2], "-Xmx64m");
  EXPECT_EQ(got[3], "-verbose:class");
}

// bin/java makes the home look like a runtime, but no library is found, and the error names the
// last path tried.
TEST(SunVMLoad, HomeWithoutRuntimeLibraryNamesTheLastPathTried) {
  LauncherTestDir d;
  d.write("empty/bin/java", "");
  SunVM vm((d / "empty").c_str());
  try {
    vm.load(nullptr);
    FAIL() << "loaded a runtime from an empty directory";
  } catch (const NebError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Sun VM libraries do not exist/cannot be loaded in JAVA_HOME " + (d / "") +
                  "empty/lib/amd64/server/libjvm.so");
  }
}

// A file that exists at the library path but cannot be loaded is refused with its full path.
TEST(SunVMLoad, FileThatIsNoLibraryIsRefused) {
  LauncherTestDir d;
  // A file in the runtime's place that is not a loadable library.
  std::string home = d / "fake";
  d.write("fake/lib/server/libjvm.so", "not a library");
  SunVM vm(home.c_str());
  try {
    vm.load(nullptr);
    FAIL() << "an empty file loaded as a runtime";
  } catch (const NebError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot load Java library '" + home + "/lib/server/libjvm.so'");
  }
}

// Without the property the Unix VM is chosen; "TRUE" selects the in-process VM, even for a home
// that does not exist, and "false" turns it off again.
TEST(InProcessOptIn, ChoosesSunVMOnlyWhenAsked) {
  Properties props;
  EXPECT_NE(dynamic_cast<UnixVM*>(sysInstalledVM(&props).get()), nullptr);
  props.addProp("neb.vm.inprocess", "TRUE");
  EXPECT_NE(dynamic_cast<SunVM*>(sysInstalledVM(&props).get()), nullptr);
  EXPECT_NE(dynamic_cast<SunVM*>(sysVMAt("/nonexistent", &props).get()), nullptr);
  props.addProp("neb.vm.inprocess", "false");
  EXPECT_EQ(dynamic_cast<SunVM*>(sysInstalledVM(&props).get()), nullptr);
}

}  // namespace
