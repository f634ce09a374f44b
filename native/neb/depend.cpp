// The dependency walk: depth first from the top package, each package met
// for the first time updated (or read as installed), while the class path,
// the Java arguments and the system properties of all packages accumulate
// and the packages are numbered in visiting order.
#include <cstring>
#include <string>

#include "Classpath.h"
#include "N.h"
#include "Properties.h"
#include "StringList.h"
#include "debug.h"
#include "util.h"

namespace {

// The dependency's directory: the depending package's directory with its
// last component replaced by the dependency's name.
std::string dependencyDir(const N* pkg, const std::string& name) {
  char dir[NEB_MAX_PATH];
  util_path_copy(dir, pkg->getLocalDir());
  util_path_trim(dir);
  util_path_append(dir, name.c_str());
  return dir;
}

void numberPackage(Properties* props, int n, const std::string& name, const std::string& url) {
  props->addProp(("neb.package." + std::to_string(n)).c_str(), name.c_str());
  props->addProp(("neb.url." + std::to_string(n)).c_str(), url.c_str());
}

}  // namespace

void recurseDependencies(N* pkg, Classpath* cp, Properties* props, StringList* resolved, StringList* args,
                         int* count) {
  pkg->loadLocalOSD();
  pkg->loadLocalIndex();
  pkg->loadRemoteOSD();
  pkg->loadRemoteIndex();
  pkg->update();
  pkg->commit();
  pkg->addClasspath(cp);
  pkg->addArgv(args);
  pkg->addSystemProps(props);

  std::string url, name;
  for (int k = 0; pkg->getDependency(k, url, name); ++k) {
    if (resolved->contains(url.c_str())) {
      neb_trace("skipping already-resolved dependency: '%s'\n", url.c_str());
      continue;
    }
    int n = ++*count;
    numberPackage(props, n, name, url);
    resolved->addElement(url.c_str());
    std::string dir = dependencyDir(pkg, name);
    neb_trace("Loading dependency '%s' to '%s'\n", url.c_str(), dir.c_str());
    N dep(url.c_str(), dir.c_str(), pkg->getProgress());
    dep.setRecordUpdateLog(pkg->getRecordUpdateLog());
    recurseDependencies(&dep, cp, props, resolved, args, count);
  }
}

int N::loadLocalSubNebs(Properties* props, Classpath* cp, StringList* resolved, StringList* args, int* count) {
  if (loadLocalOSD() != 0 || !getLocalOSD())
    throw NebError(util_sprintf("cannot load local OSD file: %s%sindex.osd", getLocalDir(), "/"));
  addClasspath(cp);
  addArgv(args);
  addSystemProps(props);
  const char* update = props->getProp("neb.update");
  writeLocalUpdateLog(update == nullptr || strcmp(update, "false") != 0);

  std::string url, name;
  for (int k = 0; getDependency(k, url, name); ++k) {
    if (resolved->contains(url.c_str())) continue;
    resolved->addElement(url.c_str());
    int n = ++*count;
    numberPackage(props, n, name, url);
    std::string dir = dependencyDir(this, name);
    neb_trace("Loading (local) dependency '%s' to '%s'\n", url.c_str(), dir.c_str());
    N dep(url.c_str(), dir.c_str(), nullptr);
    dep.setRecordUpdateLog(getRecordUpdateLog());
    dep.loadLocalSubNebs(props, cp, resolved, args, count);
  }
  return 0;
}
