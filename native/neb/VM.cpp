// Choosing the Java runtime by the preference order of runtime kinds.
#include "VM.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "debug.h"
#include "util.h"

namespace {

// Function-local static, built on first use: loadVM stores the chosen runtime here, theVM reads it
// and resetForTest empties it, so the runtime lives until the process ends.
std::unique_ptr<VM>& chosen() {
  static std::unique_ptr<VM> vm;
  return vm;
}

// Places noted by noteSearched during one search; loadVM clears it before trying the kinds and
// joins it into its failure message.
std::vector<std::string>& searched() {
  static std::vector<std::string> places;
  return places;
}

// The loader that downloadedOwnVM calls; it starts as loadJREFromURL and setJreLoader swaps it,
// with null restoring the default.
VM::JreLoader& jreLoader() {
  static VM::JreLoader loader = &loadJREFromURL;
  return loader;
}

// 'O' from a runtime downloaded by an earlier run.
std::unique_ptr<VM> previousOwnVM(Properties* props) {
  // Written by recordOwnVM in an earlier run; when it is unset, kind 'O' goes straight to
  // downloading.
  const char* dir = props->getProp("neb.local-jre.home");
  if (!dir) return nullptr;
  VM::noteSearched(std::string("own runtime in ") + dir);
  try {
    // A failed sysVMAt or load returns null instead of throwing, so tryKind falls back to a fresh
    // download.
    std::unique_ptr<VM> vm = sysVMAt(dir, props);
    vm->load(props);
    return vm;
  } catch (const NebError& e) {
    neb_trace("couldn't load previous local JRE from directory '%s', error %s\n", dir, e.what());
    return nullptr;
  }
}

// Appends the runtime's directory to the main package's bin/nebprops.txt,
// so that later starts use it without downloading. A file that cannot be
// opened is skipped.
void recordOwnVM(Properties* props, const std::string& dir) {
  const char* system = props->getProp("neb.system.home");
  const char* name = props->getProp("neb.name");
  if (!system || !name) return;
  char path[NEB_MAX_PATH];
  util_path_copy(path, system);
  util_path_append(path, name);
  util_path_append(path, "bin");
  util_path_append(path, "nebprops.txt");
  // Append mode keeps earlier lines, so each successful download adds one more neb.local-jre.home
  // line.
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "neb.local-jre.home=%s\n", dir.c_str());
  fclose(f);
}

// 'O' by downloading the own runtime package.
std::unique_ptr<VM> downloadedOwnVM(const char* home, Properties* props, Progress* progress) {
  const char* host = props->getProp("neb.jre.host");
  const char* port = props->getProp("neb.jre.port");
  const char* name = props->getProp("neb.jre.name");
  if (!host || !port || !name) {
    VM::noteSearched("own runtime package (no neb.jre.name, neb.jre.host and neb.jre.port)");
    return nullptr;
  }
  std::string url = std::string("http://") + host + ":" + port + "/drp-exports/" + name + "/";
  VM::noteSearched("own runtime package " + url);
  try {
    std::string dir = jreLoader()(url.c_str(), home, progress);
    std::unique_ptr<VM> vm = sysVMAt(dir.c_str(), props);
    vm->load(props);
    // Recorded only after load succeeded, so a directory that failed to load is never offered to
    // later starts.
    recordOwnVM(props, dir);
    return vm;
  } catch (const NebError& e) {
    neb_trace("Cannot load own JRE from URL '%s' error '%s'", url.c_str(), e.what());
    return nullptr;
  }
}

std::unique_ptr<VM> tryKind(char kind, const char* home, Properties* props, Progress* progress) {
  switch (kind) {
    case 'S': {
      std::unique_ptr<VM> vm = sysInstalledVM(props);
      try {
        vm->load(props);
        return vm;
      } catch (const NebError& e) {
        neb_trace("couldn't load Sun VM: '%s'\n", e.what());
        return nullptr;
      }
    }
    case 'M': {
      // Null where the platform has no Microsoft runtime; that kind is then passed over.
      std::unique_ptr<VM> vm = sysMicrosoftVM();
      if (!vm) return nullptr;
      try {
        vm->load(props);
        return vm;
      } catch (const NebError& e) {
        neb_trace("couldn't load MicroSoft VM: '%s'\n", e.what());
        return nullptr;
      }
    }
    case 'O': {
      std::unique_ptr<VM> vm = previousOwnVM(props);
      if (vm) return vm;
      return downloadedOwnVM(home, props, progress);
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::string VM::vmOrder(const char* value) {
  if (!value) return "SMO";
  size_t n = strlen(value);
  // strspn counts the leading letters from the set, so equality means every letter is S, M or O:
  // "OS" stays, while "SX" (strspn 1) and "SMOS" (too long) give "SMO". Repeats such as "SS" pass.
  if (n == 0 || n > 3 || strspn(value, "SMO") != n) return "SMO";
  return value;
}

VM* VM::loadVM(const char* home, Properties* props, Progress* progress) {
  // A second call returns the first runtime at once, whatever its arguments.
  if (chosen()) return chosen().get();
  std::string order = vmOrder(props->getProp("neb.vm.order"));
  searched().clear();
  for (char kind : order) {
    std::unique_ptr<VM> vm = tryKind(kind, home, props, progress);
    if (vm) {
      // Ownership moves into the static; the returned pointer stays valid until resetForTest.
      chosen() = std::move(vm);
      return chosen().get();
    }
  }
  std::string places;
  for (const std::string& p : searched()) places += (places.empty() ? "" : "; ") + p;
  tell_dbg("no Java runtime found; searched: %s\n", places.empty() ? "nothing" : places.c_str());
  throw NebError(util_sprintf("cannot load VM with order preference '%s'", order.c_str()));
}

void VM::noteSearched(const std::string& place) { searched().push_back(place); }

VM* VM::theVM() { return chosen().get(); }

void VM::resetForTest() { chosen().reset(); }

void VM::setJreLoader(JreLoader loader) { jreLoader() = loader ? loader : &loadJREFromURL; }
