// Downloading the launcher's own runtime package into the user's home.
#include "Document.h"
#include "N.h"
#include "Tag.h"
#include "VM.h"
#include "debug.h"
#include "nebmain.h"

namespace {
const char kUnit[] = "OwnJre";
}  // namespace

std::string loadJREFromURL(const char* url, const char* base, Progress* progress) {
  N pkg(url, ownJreDir(base, nullptr).c_str(), progress);
  pkg.loadRemoteOSD();
  Document* osd = pkg.getRemoteOSD();
  if (!osd) neb_assertion_failure(__LINE__, kUnit);
  // The directory name carries the package's version, when it has one.
  Tag* softpkg = osd->getSubTag("SOFTPKG");
  const char* version = softpkg ? softpkg->getValue("VERSION") : nullptr;
  std::string dir = ownJreDir(base, version);
  neb_trace("Loading own JRE from '%s' to '%s'\n", url, dir.c_str());
  pkg.setLocalDir(dir.c_str());
  pkg.loadRemoteIndex();
  // Under the update lock, after finishing a download that was killed
  // while it moved its files into place; the saved documents are read
  // there.
  pkg.updateAndCommit(kDefaultLockTimeout);
  return dir;
}
