// Loading the Microsoft VM's library and checking its entry points.
#include "MSVM.h"

#include <windows.h>

#include <mutex>

#include "debug.h"

namespace {

const char* const kEntryPoints[] = {
    "ArrayAlloc",
    "ClassArrayAlloc",
    "FindClass",
    "makeJavaStringFromUtf8",
    "execute_java_static_method",
    "PrepareThreadForJava",
    "UnprepareThreadForJava",
    "exceptionOccurred",
    "exceptionDescribe",
    "exceptionClear",
};
constexpr size_t kEntryCount = sizeof kEntryPoints / sizeof kEntryPoints[0];

// The library and its entry points, resolved once per process.
struct MsJava {
  std::mutex mu;
  bool loaded = false;
  HMODULE module = nullptr;
  FARPROC entry[kEntryCount] = {};
};

MsJava& msjava() {
  static MsJava m;
  return m;
}

// Loads the library and its entry points in their fixed order; throws the
// message naming the first one missing. REQUIRES: m.mu held.
void resolveEntryPoints(MsJava& m) {
  VM::noteSearched("msjava.dll");
  if (!m.module) m.module = LoadLibraryA("msjava.dll");
  if (!m.module)
    throw NebError(
        util_sprintf("cannot load msjava.dll: error %d", static_cast<int>(GetLastError())));
  for (size_t i = 0; i < kEntryCount; ++i) {
    m.entry[i] = GetProcAddress(m.module, kEntryPoints[i]);
    if (!m.entry[i])
      throw NebError(util_sprintf("missing VM symbol in msjava.dll: '%s'", kEntryPoints[i]));
  }
  m.loaded = true;
  neb_trace("loaded all Microsoft VM symbols\n");
}

}  // namespace

void MSVM::load(Properties*) {
  MsJava& m = msjava();
  std::lock_guard<std::mutex> lock(m.mu);
  if (!m.loaded) resolveEntryPoints(m);
  // Without the execution object the choice goes on to the next kind.
  throw NebError("msjava.dll found, but this build cannot run a program on the Microsoft VM");
}

void MSVM::invokeMain(const char*, Classpath*, Properties*, StringList*) {
  throw NebError("VM not initialized");
}
