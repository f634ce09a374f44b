// The run sequence of the launcher: property set, install directory, HTTP
// settings, and the package URL; and the last-resort failure report.
#include "nebmain.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Classpath.h"
#include "N.h"
#include "Progress.h"
#include "StringList.h"
#include "URL.h"
#include "VM.h"
#include "debug.h"
#include "extract.h"
#include "savedargv.h"
#include "signature.h"
#include "sys_md.h"
#include "userhome.h"
#include "util.h"

namespace {

const char kUnit[] = "neb";

// Longest package URL the HTTP client accepts.
constexpr size_t kMaxUrl = 1023;

// Numbers the top package 0 in the properties the Java side reads.
void numberTopPackage(Properties* props, const std::string& name, const std::string& url) {
  props->addProp("neb.package.0", name.c_str());
  props->addProp("neb.url.0", url.c_str());
}

bool equalsIgnoreCase(const char* value, const char* want) {
  return value && strcasecmp(value, want) == 0;
}

// Tool flavour of the property set: the command line, the install
// directory dialogue, and the install directory made.
std::unique_ptr<Properties> toolProps(int argc, char** argv, char* dir) {
  std::unique_ptr<Properties> props = getPropsFromCmdLine(argc, argv);
  util_path_copy(dir, props->getProp("neb.install.dir", "."));
  if (equalsIgnoreCase(props->getProp("neb.query.installDir"), "true"))
    getInstallDirFromUser(dir, props->getProp("neb.name"));
  if (sysMkdirs(dir, 0777) != 0)
    throw NebError(util_sprintf("cannot make local install directory: \"%s\"\n", dir));
  return props;
}

// Bootstrap flavour of the property set. A bootstrap that carries an install archive
// installs itself and takes its properties from the archive; otherwise
// nebprops.txt beside the executable, and the install directory is two
// levels above the executable's directory. Returns null after reporting a
// failure.
std::unique_ptr<Properties> bootstrapProps(int argc, char** argv, char* dir, bool* installMode) {
  char exe[NEB_MAX_PATH];
  if (!sysExeName(argv[0], exe))
    throw NebError(std::string("cannot find the running program: ") + argv[0]);
  *installMode = isInstallProgram(exe) == 1;
  if (*installMode) {
    std::unique_ptr<Properties> props = doInstall(argc, argv, exe);
    if (props) util_path_copy(dir, props->getProp("neb.install.dir"));
    return props;
  }
  util_path_trim(exe);
  char propsPath[NEB_MAX_PATH];
  util_path_copy(propsPath, exe);
  util_path_append(propsPath, "nebprops.txt");
  util_path_copy(dir, exe);
  for (int i = 0; i < 5; ++i) util_path_trim(dir);
  try {
    return std::make_unique<Properties>(propsPath);
  } catch (const NebError&) {
    neb_report_failure2("bootstrapper cannot find properties file", propsPath, __LINE__, kUnit);
    return nullptr;
  }
}

// Makes dir (NEB_MAX_PATH bytes) and every class path entry absolute
// against the current working directory.
void absolutePaths(char* dir, Classpath* cp) {
  char cwd[NEB_MAX_PATH];
  if (!getcwd(cwd, sizeof cwd)) return;
  auto absolute = [&cwd](const char* p) {
    if (p[0] == '/') return std::string(p);
    char joined[NEB_MAX_PATH];
    util_path_copy(joined, cwd);
    util_path_append(joined, p);
    return std::string(joined);
  };
  util_path_copy(dir, absolute(dir).c_str());
  std::vector<std::string> entries;
  for (int i = 0; i < cp->getCount(); ++i) entries.push_back(absolute(cp->getElement(i)));
  cp->removeAllElements();
  for (const std::string& e : entries) cp->addElement(e.c_str());
}

// The Java runtime, chosen by the order string. Null after the failure
// message.
VM* chooseVM(Properties* props, Progress* progress) {
  try {
    char home[NEB_MAX_PATH];
    getUserHome(home);
    if (progress) {
      progress->reset();
      progress->updateProgress("Code Update Complete", "Loading Java VM:", 0);
    }
    VM* vm = VM::loadVM(home, props, progress);
    if (progress) progress->endProgress();
    return vm;
  } catch (const std::exception& e) {
    if (progress) progress->endProgress();  // the message goes on a line of its own
    tell_dbg("Cannot load a suitable Java VM: error %s, exiting\n", e.what());
    return nullptr;
  }
}

// Reports the first of neb.name, neb.host and neb.port that is missing;
// false then.
bool requiredPresent(Properties* props) {
  static const char* const kRequired[][2] = {
      {"neb.name", "neb.name missing from properties, exiting..."},
      {"neb.host", "neb.host missing from properties, exiting..."},
      {"neb.port", "neb.port missing from properties, exiting..."},
  };
  for (const auto& r : kRequired) {
    if (!props->getProp(r[0])) {
      neb_report_failure(r[1], __LINE__, kUnit);
      return false;
    }
  }
  return true;
}

// The HTTP client's process-wide settings: proxy, credentials, time-outs.
void applyHttpSettings(Properties* props) {
  const char* proxyHost = props->getProp("neb.proxyHost");
  const char* proxyPortText = props->getProp("neb.proxyPort");
  if (proxyHost && proxyPortText) {
    auto proxyPort = static_cast<unsigned short>(atoi(proxyPortText));
    if (proxyPort != 0) {
      URL::setProxy(proxyHost, proxyPort);
      neb_trace("using HTTP proxy host/port of %s:%d\n", proxyHost, proxyPort);
    }
  }
  URL::setAuthenticationInfo(props->getProp("neb.user"), props->getProp("neb.password"));
  URL::setTimeouts(positiveProp(props, "neb.timeout.connect", URL::kDefaultConnectTimeout),
                   positiveProp(props, "neb.timeout.read", URL::kDefaultReadTimeout));
  // Updates are signature-checked only when a publisher's key is set.
  signature::TrustKey::set(props->getProp("neb.trust.key"));
  URL::setTlsCaFile(props->getProp("neb.tls.ca"));
}

enum class Updated { kYes, kNo, kInstallFailed };

// The update path: the pass-through arguments, then the package and its
// dependencies brought up to date and accumulated. A failure is reported;
// outside install mode the run then goes on with the installed version
// (kNo), nothing added so far taken back.
Updated updatePackages(N* top, Properties* props, Classpath* classpath, StringList* resolved,
                       StringList* javaArgs, int argc, char** argv, const std::string& name,
                       const std::string& url, Progress* progress, bool installMode) {
  try {
    for (int i = 1; i < argc; ++i)
      if (argv[i]) javaArgs->addElement(argv[i]);
    resolved->addElement(url.c_str());
    int count = 0;
    numberTopPackage(props, name, url);
    recurseDependencies(top, classpath, props, resolved, javaArgs, &count);
    if (neb_trace_enabled) {
      const char* version = top->getPackageVersion();
      neb_trace("updated & committed: package name '%s' version '%s', loaded %d packages overall",
                top->getPackageName(), version ? version : "(null)", count);
    }
    return Updated::kYes;
  } catch (const std::exception& e) {
    if (progress) progress->endProgress();  // the message goes on a line of its own
    if (installMode) {
      tell_dbg("Installation Error: '%s': Cannot run installation.\n", e.what());
      return Updated::kInstallFailed;
    }
    tell_dbg("NEB Update error occurred: '%s'.  Continuing with previous version\n", e.what());
    return Updated::kNo;
  }
}

// The local path: the installed package and its dependencies as they are.
// False after the failure message.
bool loadInstalled(N* top, Properties* props, Classpath* classpath, StringList* resolved,
                   StringList* javaArgs, const std::string& name, const std::string& url) {
  try {
    int count = 0;
    numberTopPackage(props, name, url);
    top->loadLocalSubNebs(props, classpath, resolved, javaArgs, &count);
    return true;
  } catch (const std::exception& e) {
    tell_dbg("Local NEB loading error: '%s' - cannot continue", e.what());
    return false;
  }
}

// Starts the package's main class in vm and waits for the program to end;
// the exit status of the run. dir is the package directory
// (NEB_MAX_PATH bytes).
int runProgram(N* top, VM* vm, Properties* props, Classpath* classpath, StringList* javaArgs,
               char* dir) {
  if (equalsIgnoreCase(props->getProp("neb.start.root"), "true")) {
    // Paths taken relative to the first working directory (a relative
    // install directory, "." by default) must keep naming the same files.
    absolutePaths(dir, classpath);
    neb_trace("changing directory to root of top NEB package install directory: %s\n", dir);
    (void)!chdir(dir);
  }

  // An Applet runs in the launcher's own applet host, on its jar alone.
  std::string mainClass = top->getMainClass();
  if (top->getPackageType() == N::Applet) {
    mainClass = "tarnwick.neb.NEB";
    classpath->removeAllElements();
    util_path_trim(dir);
    util_path_append(dir, "lib");
    util_path_append(dir, "neb.jar");
    classpath->addElement(dir);
  }

  try {
    if (neb_trace_enabled)
      neb_trace("classpath '%s' mainclass '%s'\n", classpath->flatten().get(), mainClass.c_str());
    vm->invokeMain(mainClass.c_str(), classpath, props, javaArgs);
    neb_trace("INVOKED MAIN, waiting for death\n");
    vm->waitForDeath();
  } catch (const std::exception& e) {
    tell_dbg("Uncaught exception in java main(): %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int positiveProp(Properties* props, const char* key, int fallback) {
  const char* text = props->getProp(key);
  if (!text) return fallback;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0 || v > 24 * 3600) return fallback;
  return static_cast<int>(v);
}

const char* nebBuildDate() { return __DATE__; }
const char* nebBuildTime() { return __TIME__; }

namespace {
std::string& initialDir() {
  static std::string dir;
  return dir;
}
}  // namespace

const char* initialWorkingDir() { return initialDir().empty() ? nullptr : initialDir().c_str(); }

void dupCmdLine(int argc, char** argv) {
  // Relative paths of the command line (the install directory "." by
  // default) mean what they meant here, also after -r changed directory.
  char cwd[NEB_MAX_PATH];
  initialDir() = getcwd(cwd, sizeof cwd) ? cwd : "";
  std::vector<std::string> args;
  char exe[NEB_MAX_PATH];
  args.emplace_back(argc > 0 && sysExeName(argv[0], exe) ? exe : (argc > 0 ? argv[0] : ""));
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  savedArgvReplace(std::move(args));
}

void setInitialArgv0(const char* path) { savedArgvSetProgram(path); }

int main0(int argc, char** argv, NebFlavour flavour) {
  dupCmdLine(argc, argv);

  if (argc >= 2 && strcmp(argv[1], "-N-version") == 0) {
    fprintf(stderr, "Tarnwick NEB client 2.1: build date %s %s\n", nebBuildDate(), nebBuildTime());
    return 0;
  }

  char dir[NEB_MAX_PATH];
  std::unique_ptr<Properties> props;
  // The self-installing bootstrap's install mode also forces the update.
  bool installMode = false;
  if (flavour == NebFlavour::Tool) {
    props = toolProps(argc, argv, dir);
  } else {
    props = bootstrapProps(argc, argv, dir, &installMode);
    if (!props) return 1;
  }
  props->addProp("neb.system.home", dir);
  if (flavour == NebFlavour::Bootstrap) parseProperties(argc, argv, props.get());

  if (!requiredPresent(props.get())) return 1;
  std::string name = props->getProp("neb.name");
  std::string host = props->getProp("neb.host");
  applyHttpSettings(props.get());
  auto port = static_cast<unsigned short>(atoi(props->getProp("neb.port")));

  // The launcher's own jar comes first on the class path; then dir becomes
  // the package directory.
  Classpath classpath;
  util_path_append(dir, "lib");
  util_path_append(dir, "neb.jar");
  classpath.addElement(dir);
  for (int i = 0; i < 4; ++i) util_path_trim(dir);
  util_path_append(dir, name.c_str());

  // neb.url.scheme=https: the package server is reached over TLS.
  const char* scheme =
      equalsIgnoreCase(props->getProp("neb.url.scheme"), "https") ? "https" : "http";
  int urlLen =
      snprintf(nullptr, 0, "%s://%s:%d/drp-exports/%s/", scheme, host.c_str(), port, name.c_str());
  if (static_cast<size_t>(urlLen) > kMaxUrl)
    throw NebError(util_sprintf("package URL too long: %d characters, at most %d allowed", urlLen,
                                static_cast<int>(kMaxUrl)));
  std::string url =
      util_sprintf("%s://%s:%d/drp-exports/%s/", scheme, host.c_str(), port, name.c_str());

  std::unique_ptr<Progress> progress;
  const char* update = props->getProp("neb.update");
  if (equalsIgnoreCase(props->getProp("neb.progress"), "true") &&
      !(update && strcmp(update, "false") == 0))
    progress = std::make_unique<Progress>();

  // The top package; the update log is written for every package.
  N top(url.c_str(), dir, progress.get());
  top.setRecordUpdateLog(1);
  StringList resolved;
  StringList javaArgs;
  bool updated = false;
  if (!(update && strcmp(update, "false") == 0) || installMode) {
    Updated u = updatePackages(&top, props.get(), &classpath, &resolved, &javaArgs, argc, argv,
                               name, url, progress.get(), installMode);
    if (u == Updated::kInstallFailed) return 1;
    updated = u == Updated::kYes;
  }
  if (!updated && !loadInstalled(&top, props.get(), &classpath, &resolved, &javaArgs, name, url))
    return 1;
  if (top.getPackageType() == N::Applet) {
    props->addProp("neb.update", "false");
    props->addProp("neb.progress", "false");
  }
  props->addProp("neb.bootstrap", "true");
  props->addProp("neb.wrapper", "true");
  // The download's last state stays on its own line.
  if (progress) progress->endProgress();

  VM* vm = chooseVM(props.get(), progress.get());
  if (!vm) return 1;

  const char* launch = props->getProp("neb.launch");
  if (launch && strcmp(launch, "false") == 0) {
    tell_dbg("Download complete, not launching package as specified\nin configuration.\n");
    return 0;
  }
  return runProgram(&top, vm, props.get(), &classpath, &javaArgs, dir);
}

int neb_main(int argc, char** argv, NebFlavour flavour) {
  // A run builds and drops a few large documents and many small objects:
  // keep freed memory in the process for reuse instead of handing it back
  // and faulting fresh pages in again.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  try {
    return main0(argc, argv, flavour);
  } catch (const NebExit& e) {
    return e.status;
  } catch (const std::exception& e) {
    // The run did not reach its end: a caller (a script, a service manager)
    // must be able to tell that from a launched program that ended well.
    tell_dbg("uncaught exception: %s, exiting.", e.what());
    return 1;
  }
}
