// The self-installing bootstrap launcher on Windows: properties from
// nebprops.txt beside the program, or from the install archive it carries;
// the wide entry point (see winutf8.h).
#include "nebmain.h"
#include "winutf8.h"

int wmain(int argc, wchar_t** argv) {
  return runWithUtf8Arguments(
      argc, argv, [](int n, char** v) { return neb_main(n, v, NebFlavour::Bootstrap); });
}
