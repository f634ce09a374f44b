// The launcher tool with tracing: the same run, plus progress lines on
// standard error.
#include "debug.h"
#include "nebmain.h"

int main(int argc, char** argv) {
  neb_trace_enabled = true;
  return neb_main(argc, argv, NebFlavour::Tool);
}
