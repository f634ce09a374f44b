// The console handler that prints the Java threads and monitors on
// Ctrl+Break, once sysInstallThreadDumpKey found the runtime's dump
// functions. Declared for the tests, which call it as the console would.
#ifndef NEB_WIN_THREADDUMP_H
#define NEB_WIN_THREADDUMP_H

#include <windows.h>

BOOL WINAPI nebThreadDumpConsoleHandler(DWORD event);

#endif  // NEB_WIN_THREADDUMP_H
