// The dependency walk: depth first from the top package, each package met
// for the first time updated (or read as installed), while the class path,
// the Java arguments and the system properties of all packages accumulate
// and the packages are numbered in visiting order.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Classpath.h"
#include "N.h"
#include "Properties.h"
#include "StringList.h"
#include "debug.h"
#include "drp.h"
#include "indexcheck.h"
#include "nebmain.h"
#include "sys_md.h"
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

bool isHttps(const std::string& url) { return url.compare(0, 8, "https://") == 0; }

// A dependency must be reachable the way its depending package promises:
// one fetched over TLS never has a dependency fetched over plain HTTP, and
// its directory name must be one this system stores as it is.
void checkDependency(const N* pkg, const std::string& url, const std::string& name) {
  if (isHttps(pkg->getUrl()) && !isHttps(url))
    throw NebError(util_sprintf(
        "refusing DEPENDENCY url '%s' of %s: a package fetched over TLS never has a dependency "
        "fetched over plain HTTP",
        printablePath(url).c_str(), pkg->getUrl()));
  std::string why = sysFileNameProblem(name);
  if (!why.empty())
    throw NebError(util_sprintf("refusing DEPENDENCY url '%s': its directory name %s",
                                printablePath(url).c_str(), printablePath(why).c_str()));
}

void numberPackage(Properties* props, int n, const std::string& name, const std::string& url) {
  props->addProp(("neb.package." + std::to_string(n)).c_str(), name.c_str());
  props->addProp(("neb.url." + std::to_string(n)).c_str(), url.c_str());
}

}  // namespace

namespace {

// One package of the update walk, in visiting order.
struct Visit {
  N* pkg;
  std::unique_ptr<N> owned;  // null for the top package (the caller's)
  std::string url, name;
};

// Fetches pkg's documents from the server, checks that they are usable,
// and goes on depth first into every dependency not in `seen`, appending
// each to `plan`.
void fetchGraph(N* pkg, bool top, bool needMainClass, StringList* seen, std::vector<Visit>* plan) {
  // The saved documents are read under the update lock (updateAndCommit).
  pkg->loadRemoteOSD();
  pkg->loadRemoteIndex();
  pkg->verifyRemoteSignature();
  checkIndexEntries(pkg->getRemoteIndex(), pkg->getUrl());
  pkg->checkRemoteOSD(top && needMainClass);
  std::string url, name;
  for (int k = 0; pkg->getRemoteDependency(k, url, name); ++k) {
    checkDependency(pkg, url, name);
    if (seen->contains(url.c_str())) {
      neb_trace("skipping already-resolved dependency: '%s'\n", url.c_str());
      continue;
    }
    seen->addElement(url.c_str());
    auto dep =
        std::make_unique<N>(url.c_str(), dependencyDir(pkg, name).c_str(), pkg->getProgress());
    dep->setRecordUpdateLog(pkg->getRecordUpdateLog());
    dep->setFetchConnections(pkg->getFetchConnections());
    N* raw = dep.get();
    plan->push_back({raw, std::move(dep), url, name});
    fetchGraph(raw, false, needMainClass, seen, plan);
  }
}

}  // namespace

void recurseDependencies(N* pkg, Classpath* cp, Properties* props, StringList* resolved,
                         StringList* args, int* count) {
  // Every document of the graph is fetched and checked before anything is
  // saved: a description that cannot be used (a maintenance page, a
  // package without IMPLEMENTATION, a bad dependency) leaves every
  // installed package as it was.
  const char* launch = props->getProp("neb.launch");
  const bool needMainClass = !(launch && strcmp(launch, "false") == 0);
  pkg->setFetchConnections(
      std::min(positiveProp(props, "neb.connections", N::kDefaultFetchConnections),
               N::kMaxFetchConnections));
  StringList seen;
  for (int i = 0; i < resolved->getCount(); ++i) seen.addElement(resolved->getElement(i));
  std::vector<Visit> plan;
  plan.push_back({pkg, nullptr, std::string(), std::string()});
  fetchGraph(pkg, true, needMainClass, &seen, &plan);

  const int lockSeconds = positiveProp(props, "neb.timeout.lock", kDefaultLockTimeout);
  for (size_t i = 0; i < plan.size(); ++i) {
    Visit& v = plan[i];
    if (i > 0) {
      int n = ++*count;
      numberPackage(props, n, v.name, v.url);
      resolved->addElement(v.url.c_str());
      neb_trace("Loading dependency '%s' to '%s'\n", v.url.c_str(), v.pkg->getLocalDir());
    }
    v.pkg->updateAndCommit(lockSeconds);
    v.pkg->addClasspath(cp);
    v.pkg->addArgv(args);
    v.pkg->addSystemProps(props);
    v.owned.reset();  // its documents are no longer needed
  }
}

int N::loadLocalSubNebs(Properties* props, Classpath* cp, StringList* resolved, StringList* args,
                        int* count) {
  finishInterruptedCommit(positiveProp(props, "neb.timeout.lock", kDefaultLockTimeout));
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
