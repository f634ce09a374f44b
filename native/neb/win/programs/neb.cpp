// The launcher tool on Windows: the wide entry point, so that every
// argument arrives whole (see winutf8.h).
#include "nebmain.h"
#include "winutf8.h"

int wmain(int argc, wchar_t** argv) {
  return runWithUtf8Arguments(argc, argv,
                              [](int n, char** v) { return neb_main(n, v, NebFlavour::Tool); });
}
