// The window flavour of the bootstrap launcher: a program without a
// console, so every trace and failure message is shown in a message box;
// the wide entry point (see winutf8.h).
#include "DebugMessage.h"
#include "debug.h"
#include "nebmain.h"
#include "winutf8.h"

int wmain(int argc, wchar_t** argv) {
  neb_set_message_sink(sysShowDebugMessage);
  return runWithUtf8Arguments(
      argc, argv, [](int n, char** v) { return neb_main(n, v, NebFlavour::Bootstrap); });
}
