// Stand-ins for the parts of the launcher that the Windows user interface
// calls and that are not built for Windows in this test: URL's process-wide
// proxy setting (same rules as the real one, plus a call count),
// sysMkdirs and extractArchiveFile (which records its calls).
#ifndef NEB_WIN_UI_TESTS_LAUNCHER_DOUBLES_H
#define NEB_WIN_UI_TESTS_LAUNCHER_DOUBLES_H

#include <string>
#include <vector>

// Number of URL::setProxy calls since the last resetProxyDouble().
int setProxyCalls();
// Proxy off, port 0, no calls counted.
void resetProxyDouble();

struct ExtractCall {
  std::string archive;
  int index;
  std::string dest;
};
// The extractArchiveFile calls so far; the double writes "icon" to dest.
std::vector<ExtractCall>& extractCalls();

#endif  // NEB_WIN_UI_TESTS_LAUNCHER_DOUBLES_H
