// The launcher tool with tracing on Windows: the same run, plus progress
// lines on standard error; the wide entry point (see winutf8.h).
#include "debug.h"
#include "nebmain.h"
#include "winutf8.h"

int wmain(int argc, wchar_t** argv) {
  neb_trace_enabled = true;
  return runWithUtf8Arguments(argc, argv,
                              [](int n, char** v) { return neb_main(n, v, NebFlavour::Tool); });
}
