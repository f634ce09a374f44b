// The window flavour of the bootstrap launcher: a program without a
// console, so every trace and failure message is shown in a message box.
#include "DebugMessage.h"
#include "debug.h"
#include "nebmain.h"

int main(int argc, char** argv) {
  neb_set_message_sink(sysShowDebugMessage);
  return neb_main(argc, argv, NebFlavour::Bootstrap);
}
