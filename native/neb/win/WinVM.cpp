// The runtime kinds on Windows: an installed Sun runtime and the own
// runtime package are hosted in the process (SunVM); the Microsoft VM
// through msjava.dll (MSVM).
#include <cstring>

#include "Document.h"
#include "MSVM.h"
#include "N.h"
#include "SunVM.h"
#include "Tag.h"
#include "debug.h"
#include "util.h"

namespace {

const char kUnit[] = "win/WinVM";

// The directory of the own runtime package: base\.neb_jre_win32_x86[_VERSION]
// with every ',' turned into '.'.
std::string ownJreDir(const char* base, const char* version) {
  if (version && (strpbrk(version, "/\\:") || strchr(version, '\n')))
    throw NebError(util_sprintf("own JRE version '%s' is not a directory name", version));
  std::string dir = base;
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  dir += ".neb_jre_win32_x86";
  if (version) dir += std::string("_") + version;
  for (char& c : dir)
    if (c == ',') c = '.';
  if (dir.size() >= NEB_MAX_PATH) throw NebError("path too long: " + dir);
  return dir;
}

}  // namespace

std::unique_ptr<VM> sysInstalledVM(Properties*) { return std::make_unique<SunVM>(); }

std::unique_ptr<VM> sysMicrosoftVM() { return std::make_unique<MSVM>(); }

std::unique_ptr<VM> sysVMAt(const char* home, Properties*) { return std::make_unique<SunVM>(home); }

std::string loadJREFromURL(const char* url, const char* base, Progress* progress) {
  N pkg(url, ownJreDir(base, nullptr).c_str(), progress);
  pkg.loadRemoteOSD();
  Document* osd = pkg.getRemoteOSD();
  if (!osd) neb_assertion_failure(__LINE__, kUnit);
  Tag* softpkg = osd->getSubTag("SOFTPKG");
  const char* version = softpkg ? softpkg->getValue("VERSION") : nullptr;
  std::string dir = ownJreDir(base, version);
  neb_trace("Loading own JRE from '%s' to '%s'\n", url, dir.c_str());
  pkg.setLocalDir(dir.c_str());
  pkg.loadLocalIndex();
  pkg.loadRemoteIndex();
  pkg.update();
  pkg.commit();
  return dir;
}
