// The message box through which the window builds show traces and failures.
#include "DebugMessage.h"

#include <windows.h>

void sysShowDebugMessage(const char* text) {
  MessageBoxA(nullptr, text, "Debug Message", MB_OK | MB_SETFOREGROUND);
}
