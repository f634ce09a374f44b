// What the in-process Java runtime needs from the platform: loading the
// runtime library, the places a runtime keeps it, finding an installed
// runtime, and restarting the launcher. unix/jvmhost_unix.cpp and
// win/jvmhost_win.cpp provide them.
#ifndef NEB_JVMHOST_H
#define NEB_JVMHOST_H

#include <memory>
#include <string>
#include <vector>

// A loaded shared library; unloading it is left to the end of the process
// (a runtime cannot be unloaded once created).
class NativeLibrary {
 public:
  virtual ~NativeLibrary() = default;
  // The address of an exported symbol, or null.
  virtual void* symbol(const char* name) = 0;
};

// Loads the library at path; null when it cannot be loaded.
std::unique_ptr<NativeLibrary> sysLoadLibrary(const char* path);

// One place where a runtime keeps its library, relative to its home.
struct JvmLibraryLayout {
  const char* relativePath;  // appended to the home, with the platform's separator
  const char* homeSuffix;    // the runtime's own home relative to the given one
  bool java2;                // a Java 2 runtime (with java library and current directory)
};

// The layouts of this platform, in the order they are tried.
const std::vector<JvmLibraryLayout>& sysJvmLibraryLayouts();

// The home of an installed runtime when none was given (the registry on
// Windows; JAVA_HOME and PATH on Unix). Throws NebError when none is found.
std::string sysFindInstalledRuntimeHome();

// True when path names an existing file.
bool sysFileExists(const char* path);

// Makes the runtime library's directory the current one where the
// platform's runtimes find their own libraries that way (Windows; a
// failure is ignored). Unix runtimes find them through their run path: the
// current directory stays.
void sysSetCurrentDir(const char* dir);

// The runtime's companion library ("java.dll" on Windows) in dir; null
// where the platform has none to preload.
const char* sysJavaCompanionLibrary();

// When the runtime library exports DumpThreads and DumpMonitors, makes the
// platform's thread-dump key (Ctrl+Break in a Windows console) print the
// Java threads and monitors through them. Unix runtimes answer SIGQUIT
// themselves: nothing to do there.
void sysInstallThreadDumpKey(NativeLibrary& runtime);

// Starts the launcher again with the saved command line and ends this
// process with status 0. On Unix the process image is replaced in place
// (the new run keeps the process and its status); on Windows a new process
// is created and not waited for. Never returns; callable from any thread.
[[noreturn]] void sysRestartAndExit();

// Text between the launcher (UTF-8 on every platform) and the JNI string
// functions (UTF-8).
std::string sysTextToJava(const std::string& text);
std::string sysTextFromJava(const std::string& utf8);

// Puts "name=value" into the process environment (the text is copied).
void sysPutenv(const char* text);
// The value of the environment variable name; false when it is not set.
bool sysGetenv(const char* name, std::string* value);

#endif  // NEB_JVMHOST_H
