// resolve_exports DLL LIST [DLL LIST ...]: loads each DLL as a JVM would
// (LoadLibrary) and resolves every name of its export list (one per line)
// with GetProcAddress. Prints one line per DLL; exits 1 if a DLL does not
// load or a name does not resolve.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Paths given as Unix paths (the tests run under wine) are on drive Z:.
std::string windowsPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

bool resolveAll(const std::string& dll, const std::string& list) {
  std::ifstream in(list);
  if (!in) {
    printf("%s: cannot read the export list %s\n", dll.c_str(), list.c_str());
    return false;
  }
  HMODULE m = LoadLibraryA(windowsPath(dll).c_str());
  if (m == nullptr) {
    printf("%s: LoadLibrary failed, error %lu\n", dll.c_str(), GetLastError());
    return false;
  }
  int listed = 0, resolved = 0;
  std::string name;
  while (std::getline(in, name)) {
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (name.empty()) continue;
    ++listed;
    if (GetProcAddress(m, name.c_str()) != nullptr)
      ++resolved;
    else
      printf("%s: %s does not resolve\n", dll.c_str(), name.c_str());
  }
  FreeLibrary(m);
  printf("%s: %d of %d exports resolved\n", dll.c_str(), resolved, listed);
  return listed > 0 && resolved == listed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    fprintf(stderr, "usage: resolve_exports DLL LIST [DLL LIST ...]\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i + 1 < argc; i += 2) ok = resolveAll(argv[i], argv[i + 1]) && ok;
  return ok ? 0 : 1;
}
