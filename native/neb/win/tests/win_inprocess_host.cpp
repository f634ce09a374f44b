// Hosts a runtime in this process the way the Windows launcher does:
//   win_inprocess_host HOME|- MODE [ARGS...]
// "-" lets SunVM find the runtime through the registry. The saved command
// line is this program's own, so a restart starts it again. The wide entry
// point, as the launcher programs have it.
#include <cstdio>
#include <cstdlib>

#include "Classpath.h"
#include "Properties.h"
#include "StringList.h"
#include "SunVM.h"
#include "debug.h"
#include "nebmain.h"
#include "winutf8.h"

namespace {

int hostMain(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s HOME|- MODE [ARGS...]\n", argv[0]);
    return 2;
  }
  dupCmdLine(argc, argv);
  // Where each run starts, for the restart's working directory.
  if (const char* log = getenv("NEB_STANDIN_LOG")) {
    if (FILE* f = fopen(log, "ab")) {
      fprintf(f, "host start cwd %s\n", initialWorkingDir() ? initialWorkingDir() : "?");
      fclose(f);
    }
  }
  try {
    Properties props;
    props.addProp("neb.probe.prop", "from launcher");
    Classpath cp;
    cp.addElement("C:\\app\\app.jar");
    StringList args;
    for (int i = 2; i < argc; ++i) args.addElement(argv[i]);
    SunVM vm(argv[1][0] == '-' && argv[1][1] == '\0' ? nullptr : argv[1]);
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

}  // namespace

int wmain(int argc, wchar_t** argv) { return runWithUtf8Arguments(argc, argv, hostMain); }
