// The Windows side of the in-process runtime: LoadLibrary, the places a
// runtime keeps jvm.dll/javai.dll, the registry search for an installed
// runtime, and the restart by CreateProcess.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "debug.h"
#include "jvmhost.h"
#include "nebmain.h"
#include "registry.h"
#include "savedargv.h"
#include "threaddump.h"
#include "wincmdline.h"
#include "winutf8.h"

namespace {

class DllLibrary : public NativeLibrary {
 public:
  explicit DllLibrary(HMODULE module) : module_(module) {}
  void* symbol(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;  // never freed: a created runtime cannot be unloaded
};

bool hasJavai(const std::string& home) {
  return sysFileExists((home + "\\bin\\javai.dll").c_str());
}

// The launcher's own key, then the JDK 1.1 keys of JavaSoft, each accepted
// only with a JDK 1.1 runtime library under it; then the current version
// the JavaSoft keys name, taken as it is.
bool findInRegistry(std::string* home) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (twwin::readRegistryString(root, "Software\\Tarnwick\\NEB", "JAVA_HOME", home) &&
        hasJavai(*home))
      return true;
  }
  const char* const kJavaSoft[] = {"Software\\JavaSoft\\Java Development Kit",
                                   "Software\\JavaSoft\\Java Runtime Environment"};
  for (const char* key : kJavaSoft) {
    if (twwin::readRegistryString(HKEY_LOCAL_MACHINE, std::string(key) + "\\1.1", "JavaHome",
                                  home) &&
        hasJavai(*home))
      return true;
  }
  twwin::RegKey top;
  if (!top.open(HKEY_LOCAL_MACHINE, kJavaSoft[0]) && !top.open(HKEY_LOCAL_MACHINE, kJavaSoft[1]))
    return false;
  std::string version;
  if (!top.readString("CurrentVersion", &version)) return false;
  twwin::RegKey sub;
  std::string path = std::string(kJavaSoft[0]) + "\\" + version;
  if (!sub.open(HKEY_LOCAL_MACHINE, path) &&
      !sub.open(HKEY_LOCAL_MACHINE, std::string(kJavaSoft[1]) + "\\" + version))
    return false;
  return sub.readString("JavaHome", home);
}

}  // namespace

std::unique_ptr<NativeLibrary> sysLoadLibrary(const char* path) {
  HMODULE m = LoadLibraryA(path);
  if (!m) {
    neb_trace("LoadLibrary %s: error %lu\n", path, GetLastError());
    return nullptr;
  }
  return std::make_unique<DllLibrary>(m);
}

const std::vector<JvmLibraryLayout>& sysJvmLibraryLayouts() {
  static const std::vector<JvmLibraryLayout> layouts = {
      {"\\bin\\jvm.dll", "", true},
      {"\\jre\\bin\\classic\\jvm.dll", "\\jre", true},
      {"\\bin\\classic\\jvm.dll", "", true},
      {"\\bin\\server\\jvm.dll", "", true},  // Java 9 and later
      {"\\bin\\javai.dll", "", false},       // JDK 1.1
  };
  return layouts;
}

std::string sysFindInstalledRuntimeHome() {
  std::string home;
  if (!findInRegistry(&home)) throw NebError("no suitable JavaSoft VM listed in Windows Registry");
  return home;
}

bool sysFileExists(const char* path) {
  DWORD attrs = GetFileAttributesA(path);
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void sysSetCurrentDir(const char* dir) { SetCurrentDirectoryA(dir); }

namespace {
using DumpFn = void (*)();
// Set once, before the handler is installed; read by the console's thread.
DumpFn dumpThreads = nullptr;
DumpFn dumpMonitors = nullptr;
}  // namespace

BOOL WINAPI nebThreadDumpConsoleHandler(DWORD event) {
  if (event != CTRL_BREAK_EVENT || !dumpThreads || !dumpMonitors) return FALSE;
  dumpThreads();
  dumpMonitors();
  return TRUE;  // handled: Ctrl+Break does not end the launcher
}

void sysInstallThreadDumpKey(NativeLibrary& runtime) {
  auto threads = reinterpret_cast<DumpFn>(runtime.symbol("DumpThreads"));
  auto monitors = reinterpret_cast<DumpFn>(runtime.symbol("DumpMonitors"));
  if (!threads || !monitors || dumpThreads) return;
  dumpThreads = threads;
  dumpMonitors = monitors;
  // A console handler stays installed: every Ctrl+Break dumps again.
  SetConsoleCtrlHandler(nebThreadDumpConsoleHandler, TRUE);
}

const char* sysJavaCompanionLibrary() { return "java.dll"; }

void sysRestartAndExit() {
  std::vector<std::string> argv = savedArgvSnapshot();
  std::string line;
  if (!argv.empty()) {
    if (!buildWindowsCommandLine(argv, &line)) {
      neb_trace("failed to re-exec: err=%d\n", static_cast<int>(ERROR_BAD_PATHNAME));
    } else {
      neb_trace("NATIVE: re-exec'ing: '%s':\n", line.c_str());
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      // The saved arguments are UTF-8: the wide call passes every character.
      std::wstring program = wideFromUtf8(argv[0]);
      std::wstring wline = wideFromUtf8(line);
      const char* cwd = initialWorkingDir();
      std::wstring wcwd = cwd ? wideFromUtf8(cwd) : std::wstring();
      // The new run starts where the first one did: relative arguments
      // mean the same, although the runtime made its own directory current.
      if (CreateProcessW(program.c_str(), &wline[0], nullptr, nullptr, TRUE, 0, nullptr,
                         cwd ? wcwd.c_str() : nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
      } else {
        neb_trace("failed to re-exec: err=%lu\n", GetLastError());
      }
    }
  }
  fflush(nullptr);
  ExitProcess(0);
}

// The launcher's text is UTF-8 already (see winutf8.h).
std::string sysTextToJava(const std::string& text) { return text; }

std::string sysTextFromJava(const std::string& utf8) { return utf8; }

void sysPutenv(const char* text) { utf8Putenv(text); }

bool sysGetenv(const char* name, std::string* value) { return utf8Getenv(name, value); }
