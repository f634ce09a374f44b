// Library loading (twdl.h) over dlopen.
#include "twdl.h"

#include <dlfcn.h>

namespace twdl {

void* open(const char* path, std::string* err) {
  // RTLD_NOW resolves every reference at load time, so a missing one fails here rather than
  // mid-request. RTLD_LOCAL keeps the library's symbols from resolving other libraries.
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    *err = why != nullptr ? why : "unknown error";
  }
  return h;
}

void* symbol(void* library, const char* name) { return dlsym(library, name); }

std::string fileBeside(const void* addr, const char* name) {
  Dl_info info;
  if (dladdr(addr, &info) == 0 || info.dli_fname == nullptr) return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // "/opt/x/lib.so" with "a.conf" gives "/opt/x/a.conf"; a bare file name gives "./a.conf".
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

}  // namespace twdl
