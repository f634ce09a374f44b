// A stand-in for a runtime library's thread-dump exports: counts the calls
// so that a test can see Ctrl+Break reach them.
#include <windows.h>

namespace {
LONG threadDumps = 0;
LONG monitorDumps = 0;
}  // namespace

extern "C" {
__declspec(dllexport) void DumpThreads() { InterlockedIncrement(&threadDumps); }
__declspec(dllexport) void DumpMonitors() { InterlockedIncrement(&monitorDumps); }
__declspec(dllexport) int standinThreadDumps() { return threadDumps; }
__declspec(dllexport) int standinMonitorDumps() { return monitorDumps; }
}
