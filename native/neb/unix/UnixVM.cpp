// Finding an installed Java runtime on Unix and starting the application
// on it.
#include "UnixVM.h"

#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "BinIterator.h"
#include "SunVM.h"
#include "debug.h"
#include "drp.h"
#include "launch.h"
#include "nebmain.h"

namespace {

// Unit name passed with the line number when commandLine meets a null argument.
const char kUnit[] = "unix/UnixVM";

// Exit status with which the Java program asks for a restart of the launcher.
constexpr int kRestartStatus = 90;

// One accepted runtime shape: both paths are appended to the resolved home, and the two ints are
// copied to the caller once both files pass their access checks.
struct Layout {
  const char* program;
  const char* library;
  int classLayout;
  int javaProgram;
};

// The accepted runtime layouts, in the order they are tried. The last one
// is the modular runtime of Java 9 and later, which has no class archive
// in lib/ but a "modules" image.
const Layout kLayouts[] = {
    {"/bin/java", "/lib/classes.zip", NEB_LAYOUT_CLASSES_ZIP, 1},
    {"/bin/jre", "/lib/rt.jar", NEB_LAYOUT_RT_JAR, 0},
    {"/bin/java", "/lib/rt.jar", NEB_LAYOUT_RT_JAR, 1},
    {"/bin/java", "/lib/modules", NEB_LAYOUT_MODULES, 1},
};

// Fixed parts of the own-runtime directory name that ownJreDir builds.
const char kOs[] = "linux";
const char kArch[] = "x86";

// Comma-separated list for the searched-places note; an empty vector gives an empty string.
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Space-separated form of the argument vector for the trace line; arguments are not quoted.
std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

// rel begins with '/', so dir "/opt/j" and rel "/bin/java" are checked as "/opt/j/bin/java".
int fileHasPerm(const char* dir, const char* rel, int mode) {
  std::string path = std::string(dir) + rel;
  return access(path.c_str(), mode) == 0 ? 1 : 0;
}

// The first matching layout wins: a home holding bin/jre, bin/java and lib/rt.jar but no
// lib/classes.zip matches the second entry, giving the RT_JAR layout with javaProgram 0.
int isValidJavaHome(const char* path, int* classLayout, int* javaProgram, char* resolved) {
  if (!path) return 0;
  // realpath may write up to PATH_MAX bytes into real, so the buffer must be at least that large.
  static_assert(PATH_MAX <= NEB_MAX_PATH, "realpath writes up to PATH_MAX bytes");
  char real[NEB_MAX_PATH];
  if (!realpath(path, real)) return 0;
  size_t len = strlen(real);
  if (len > 1 && real[len - 1] == '/') real[len - 1] = '\0';
  for (const Layout& l : kLayouts) {
    if (fileHasPerm(real, l.program, X_OK) && fileHasPerm(real, l.library, R_OK)) {
      *classLayout = l.classLayout;
      *javaProgram = l.javaProgram;
      // Fits, since real is shorter than NEB_MAX_PATH and resolved holds NEB_MAX_PATH bytes.
      if (resolved) strcpy(resolved, real);
      return 1;
    }
  }
  return 0;
}

// For home "/jh", RT_JAR gives "/jh/lib/rt.jar:/jh/lib/i18n.jar:" followed by the flattened path;
// the MODULES layout gives the flattened path alone.
void setClasspath(const char* javaHome, Classpath* cp, int classLayout) {
  std::unique_ptr<char[]> flat = cp->flatten();
  std::string value;
  if (classLayout == NEB_LAYOUT_RT_JAR) {
    value = std::string(javaHome) + "/lib/rt.jar:" + javaHome + "/lib/i18n.jar:";
  } else if (classLayout == NEB_LAYOUT_CLASSES_ZIP) {
    value = std::string(javaHome) + "/lib/classes.zip:";
  }
  value += flat.get();
  // The size reported is that of the NAME=value text: 10 bytes for "CLASSPATH=", the value, and
  // the NUL.
  if (setenv("CLASSPATH", value.c_str(), 1) != 0)
    throw NebError(util_sprintf("cannot malloc %d bytes (error %d)",
                                static_cast<int>(value.size() + 11), errno));
}

// With base "/home/u" and version "1,8", the result is "/home/u/.neb_jre_linux_x86_1.8"; a null
// version leaves off the last suffix.
std::string ownJreDir(const char* base, const char* version) {
  // The version comes from the server. The directory is one name below
  // base, and it is recorded as one line of nebprops.txt: no '/' and no
  // control character.
  if (version && (strchr(version, '/') || hasControlChars(version)))
    throw NebError(util_sprintf("own JRE version '%s' is not a directory name",
                                printablePath(version).c_str()));
  std::string dir = base;
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += std::string(".neb_jre") + "_" + kOs + "_" + kArch;
  if (version) dir += std::string("_") + version;
  // The replacement covers the whole path, base included, not only the version.
  for (char& c : dir)
    if (c == ',') c = '.';
  if (dir.size() >= NEB_MAX_PATH) throw NebError("path too long: " + dir);
  return dir;
}

UnixVM::UnixVM() { javaHome[0] = '\0'; }

UnixVM::UnixVM(const char* home) {
  javaHome[0] = '\0';
  // Programs of a downloaded runtime arrive without their execute bits.
  std::string bin = std::string(home) + "/bin";
  // bin is only visited when it is a directory; otherwise the layout check below fails and throws.
  struct stat st;
  if (stat(bin.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) BinIterator(bin.c_str()).iterate();
  if (!isValidJavaHome(home, &classLayout, &javaProgram, javaHome)) {
    javaHome[0] = '\0';
    throw NebError(util_sprintf("'%s' is *NOT* a valid JAVA_HOME directory", home));
  }
}

// The search order is JAVA_HOME, then the parent of each PATH entry, then the target of a java
// found on PATH. Each place is noted for error reports, props is not read, and a home already set
// makes this a no-op.
void UnixVM::load(Properties*) {
  if (javaHome[0]) return;
  const char* envHome = getenv("JAVA_HOME");
  if (envHome) {
    VM::noteSearched(std::string("JAVA_HOME=") + envHome);
    // An invalid JAVA_HOME falls through to the PATH search instead of failing.
    if (isValidJavaHome(envHome, &classLayout, &javaProgram, javaHome)) {
      neb_trace("Found local JAVA_HOME: %s\n", javaHome);
      return;
    }
  } else {
    VM::noteSearched("JAVA_HOME (not set)");
  }
  const char* path = getenv("PATH");
  if (!path) {
    VM::noteSearched("PATH (not set)");
    throw NebError("no valid JAVA_HOME found in local environment");
  }
  // The entries up to the first empty one, after any leading ':'.
  std::vector<std::string> entries;
  // For PATH "::/usr/bin:/opt/j/bin::/x", the leading colons are skipped, "/usr/bin" and
  // "/opt/j/bin" are taken, and the empty entry stops the loop, so "/x" is never read.
  const char* p = path + strspn(path, ":");
  while (*p) {
    size_t n = strcspn(p, ":");
    if (n == 0) break;
    entries.emplace_back(p, n);
    p += n;
    if (*p == ':') ++p;
  }
  VM::noteSearched("PATH directories " + (entries.empty() ? "(none)" : joinNames(entries)));
  for (const std::string& e : entries) {
    // realpath in isValidJavaHome resolves the "..", so "/usr/lib/jvm/bin/.." is checked as
    // "/usr/lib/jvm".
    std::string candidate = e + "/..";
    if (isValidJavaHome(candidate.c_str(), &classLayout, &javaProgram, javaHome)) {
      neb_trace("Found local JAVA_HOME: %s\n", javaHome);
      return;
    }
  }
  // A "java" reached through a symbolic link: two levels above its target.
  for (const std::string& e : entries) {
    std::string java = e + "/java";
    char real[NEB_MAX_PATH];
    // A java that is not executable, or whose path cannot be resolved, is skipped.
    if (access(java.c_str(), X_OK) != 0 || !realpath(java.c_str(), real)) continue;
    for (int i = 0; i < 4 && real[0]; ++i) util_path_trim(real);
    if (isValidJavaHome(real, &classLayout, &javaProgram, javaHome)) {
      neb_trace("Found local JAVA_HOME: %s\n", javaHome);
      return;
    }
  }
  throw NebError("no valid JAVA_HOME found in local environment or PATH");
}

// The heap defaults to 4 and 48 MiB; neb.heap.max "256" gives "-mx256m". Property slots are walked
// by index up to the capacity, and empty slots are skipped.
std::vector<std::string> UnixVM::commandLine(const char* mainClass, Properties* props,
                                             StringList* args) const {
  if (!javaHome[0]) throw NebError("no JAVA_HOME loaded");
  std::vector<std::string> cmd;
  cmd.push_back(std::string(javaHome) + (javaProgram ? "/bin/java" : "/bin/jre"));
  cmd.push_back("-noverify");
  const char* min = props->getProp("neb.heap.min");
  const char* max = props->getProp("neb.heap.max");
  cmd.push_back(min ? std::string("-ms") + min + "m" : "-ms4m");
  cmd.push_back(max ? std::string("-mx") + max + "m" : "-mx48m");
  for (int i = 0; i < props->getCapacity(); ++i) {
    const char* entry = props->getProp(i);
    if (entry) cmd.push_back(std::string("-D") + entry);
  }
  cmd.push_back(mainClass);
  for (int i = 0; i < args->getCount(); ++i) {
    const char* a = args->getElement(i);
    // A null argument is an assertion failure reported with kUnit and this line.
    if (!a) neb_assertion_failure(__LINE__, kUnit);
    cmd.push_back(a);
  }
  return cmd;
}

void UnixVM::invokeMain(const char* mainClass, Classpath* cp, Properties* props, StringList* args) {
  if (!javaHome[0]) throw NebError("no JAVA_HOME loaded");
  // CLASSPATH goes into the launcher's environment before the run; it is not put on the command
  // line.
  setClasspath(javaHome, cp, classLayout);
  std::vector<std::string> cmd = commandLine(mainClass, props, args);
  if (neb_trace_enabled) neb_trace("starting java VM like this: '%s'\n", joinWords(cmd).c_str());
  // Any exit status other than 90 just returns; only 90 leads to a restart.
  if (sysRunAndWait(cmd) != kRestartStatus) return;
  if (neb_trace_enabled)
    neb_trace("restarting current process: '%s'\n", initial_argv ? initial_argv[0] : "");
  sysRestartLauncher();
}

namespace {

// "neb.vm.inprocess" = "true" (any case) hosts the runtime in the
// launcher's process (SunVM) instead of starting its java program.
bool hostInProcess(Properties* props) {
  // A null props, or a missing property, means not in-process; "TRUE" counts as set.
  const char* v = props ? props->getProp("neb.vm.inprocess") : nullptr;
  return v && strcasecmp(v, "true") == 0;
}

}  // namespace

std::unique_ptr<VM> sysInstalledVM(Properties* props) {
  if (hostInProcess(props)) return std::make_unique<SunVM>();
  // The runtime search is deferred until load() is called.
  return std::make_unique<UnixVM>();
}

std::unique_ptr<VM> sysMicrosoftVM() {
  // This platform has no such runtime, so the result is nullptr after the note.
  VM::noteSearched("Microsoft runtime (none on this platform)");
  return nullptr;
}

std::unique_ptr<VM> sysVMAt(const char* home, Properties* props) {
  if (hostInProcess(props)) return std::make_unique<SunVM>(home);
  // UnixVM(home) throws when home holds none of the accepted layouts.
  return std::make_unique<UnixVM>(home);
}
