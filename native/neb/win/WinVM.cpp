// The runtime kinds on Windows: an installed Sun runtime and the own
// runtime package are hosted in the process (SunVM); the Microsoft VM
// through msjava.dll (MSVM).
#include <cstring>

#include "MSVM.h"
#include "SunVM.h"
#include "debug.h"
#include "util.h"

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

std::unique_ptr<VM> sysInstalledVM(Properties*) { return std::make_unique<SunVM>(); }

std::unique_ptr<VM> sysMicrosoftVM() { return std::make_unique<MSVM>(); }

std::unique_ptr<VM> sysVMAt(const char* home, Properties*) { return std::make_unique<SunVM>(home); }
