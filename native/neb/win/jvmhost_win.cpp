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
      STARTUPINFOA si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      // The new run starts where the first one did: relative arguments
      // mean the same, although the runtime made its own directory current.
      if (CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                         initialWorkingDir(), &si, &pi)) {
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

namespace {

// text in code page `from`, re-encoded in code page `to` through UTF-16.
std::string recode(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return text;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return text;
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(to, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

}  // namespace

std::string sysTextToJava(const std::string& text) { return recode(text, CP_ACP, CP_UTF8); }

std::string sysTextFromJava(const std::string& utf8) { return recode(utf8, CP_UTF8, CP_ACP); }

void sysPutenv(const char* text) { _putenv(text); }
