// Test doubles of URL's proxy statics, sysMkdirs and extractArchiveFile.
#include "launcher_doubles.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "URL.h"
#include "extract.h"
#include "launcher_platform.h"

namespace {
// State shared by setProxy and the two getters; it lives for the whole process, so tests call
// resetProxyDouble first.
std::string proxyHost;
bool proxySet = false;
unsigned short proxyPort = 0;
int calls = 0;
}  // namespace

int setProxyCalls() { return calls; }

void resetProxyDouble() {
  proxyHost.clear();
  proxySet = false;
  proxyPort = 0;
  calls = 0;
}

// A null host unsets the proxy but keeps the last port; every call counts.
void URL::setProxy(const char* h, unsigned short p) {
  ++calls;
  proxySet = h != nullptr;
  proxyHost = h ? h : "";
  if (h) proxyPort = p;
}

// Points into proxyHost, so the pointer holds only until the next setProxy or reset.
char* URL::getProxyHost() { return proxySet ? &proxyHost[0] : nullptr; }

unsigned short URL::getProxyPort() { return proxyPort; }

// Creates every prefix that ends before a separator, then the full path; i starts at 3 to skip a
// drive root, so "C:\a\b" makes "C:\a" and then "C:\a\b". A prefix that exists but is not a folder
// gives -1.
int sysMkdirs(const char* path, int) {
  std::string p = path;
  for (size_t i = 3; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '\\' && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return -1;
    DWORD attrs = GetFileAttributesA(part.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  }
  return 0;
}

std::vector<ExtractCall>& extractCalls() {
  static std::vector<ExtractCall> calls;
  return calls;
}

// Records the call, writes "icon" to dest if it can be opened, and returns 0 either way.
int extractArchiveFile(const char* path, int index, const char* dest) {
  extractCalls().push_back({path, index, dest});
  if (FILE* f = fopen(dest, "wb")) {
    fputs("icon", f);
    fclose(f);
  }
  return 0;
}
