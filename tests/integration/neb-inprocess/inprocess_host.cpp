// Hosts probe.EnvProbe in this process the way the launcher does, on the
// runtime at JAVA_HOME:
//   inprocess_host JAVA_HOME CLASSES MODE [ARGS...]
// The saved command line is this program's own, so a restart runs it again.
#include <cstdio>

#include "Classpath.h"
#include "Properties.h"
#include "StringList.h"
#include "SunVM.h"
#include "debug.h"
#include "nebmain.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s JAVA_HOME CLASSES MODE [ARGS...]\n", argv[0]);
    return 2;
  }
  dupCmdLine(argc, argv);
  try {
    Properties props;
    props.addProp("neb.probe.prop", "from launcher");
    props.addProp("neb.heap.max", "64");
    Classpath cp;
    cp.addElement(argv[2]);
    StringList args;
    for (int i = 3; i < argc; ++i) args.addElement(argv[i]);
    SunVM vm(argv[1]);
    vm.load(&props);
    vm.invokeMain("probe.EnvProbe", &cp, &props, &args);
    vm.waitForDeath();
  } catch (const NebError& e) {
    fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  } catch (const NebExit& e) {
    return e.status;
  }
  return 0;
}
