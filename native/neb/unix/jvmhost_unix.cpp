// The Unix side of the in-process runtime: dlopen, the places a JDK keeps
// libjvm.so, the JAVA_HOME/PATH search of UnixVM, and the restart by exec.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UnixVM.h"
#include "debug.h"
#include "jvmhost.h"
#include "launch.h"

namespace {

class DlLibrary : public NativeLibrary {
 public:
  explicit DlLibrary(void* handle) : handle_(handle) {}
  void* symbol(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;  // never closed: a created runtime cannot be unloaded
};

}  // namespace

std::unique_ptr<NativeLibrary> sysLoadLibrary(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    neb_trace("dlopen %s: %s\n", path, dlerror());
    return nullptr;
  }
  return std::make_unique<DlLibrary>(handle);
}

const std::vector<JvmLibraryLayout>& sysJvmLibraryLayouts() {
  static const std::vector<JvmLibraryLayout> layouts = {
      {"/lib/server/libjvm.so", "", true},                // Java 9 and later
      {"/jre/lib/amd64/server/libjvm.so", "/jre", true},  // a Java 8 JDK
      {"/lib/amd64/server/libjvm.so", "", true},          // a Java 8 runtime
  };
  return layouts;
}

std::string sysFindInstalledRuntimeHome() {
  UnixVM search;
  search.load(nullptr);
  return search.getJavaHome();
}

bool sysFileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void sysSetCurrentDir(const char*) {}

void sysInstallThreadDumpKey(NativeLibrary&) {}

const char* sysJavaCompanionLibrary() { return nullptr; }

void sysRestartAndExit() {
  try {
    sysRestartLauncher();
  } catch (const NebExit& e) {
    fflush(nullptr);
    std::_Exit(e.status);
  } catch (...) {
  }
  std::_Exit(1);
}

std::string sysTextToJava(const std::string& text) { return text; }

std::string sysTextFromJava(const std::string& utf8) { return utf8; }

bool sysGetenv(const char* name, std::string* value) {
  const char* v = getenv(name);
  if (!v) return false;
  *value = v;
  return true;
}

void sysPutenv(const char* text) {
  const char* eq = strchr(text, '=');
  if (!eq) return;
  std::string name(text, eq);
  setenv(name.c_str(), eq + 1, 1);
}
