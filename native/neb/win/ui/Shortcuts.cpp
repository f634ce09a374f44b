// Shortcuts through the shell's link object: the folders come from the
// user's "Shell Folders", the link is saved through its IPersistFile.
#include "Shortcuts.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <exception>
#include <string>
#include <vector>

#include "Registry.h"
#include "debug.h"
#include "extract.h"
#include "launcher_platform.h"
#include "winutf8.h"

namespace {

const char kUnit[] = "win/ui/Shortcuts";
const char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr size_t kMaxFolderPath = 4096;

// Holds COM initialised on this thread for as long as it lives; a thread
// already initialised in the other apartment model can still use the link.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// Owns one reference to a COM interface.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

bool isTrue(const char* value) { return value && lstrcmpiA(value, "true") == 0; }

// The part of a path after its last separator. A drive prefix counts as
// one, so the name can never point outside the folder it is joined to.
std::string fileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

std::wstring wide(const std::string& text) { return wideFromUtf8(text); }

bool shellFolder(const char* value, std::string* out) {
  RegistryKey key;
  return key.open(HKEY_CURRENT_USER, kShellFolders) && key.readString(value, kMaxFolderPath, out);
}

bool failed(int line) {
  neb_trace("Create Link failure: %d of %s\n", line, kUnit);
  return false;
}

// Writes linkFile: a shell link to target with the description and the
// first icon of iconFile.
bool saveShellLink(const std::string& linkFile, const char* target, const std::string& iconFile,
                   const std::string& description) {
  ComScope com;
  if (!com.usable()) return failed(__LINE__);
  ComRef<IShellLinkA> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              link.out())))
    return failed(__LINE__);
  if (FAILED(link->SetDescription(description.c_str()))) return failed(__LINE__);
  if (FAILED(link->SetPath(target))) return failed(__LINE__);
  if (FAILED(link->SetIconLocation(iconFile.c_str(), 0))) return failed(__LINE__);
  ComRef<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.out()))) return failed(__LINE__);
  std::wstring name = wide(linkFile);
  if (name.empty()) return failed(__LINE__);
  if (FAILED(file->Save(name.c_str(), TRUE))) return failed(__LINE__);
  neb_trace("CREATE LINK: success!\n");
  return true;
}

// One shortcut named `name` in the shell folder `folderValue`, below
// `subFolder` when that is not null.
void createShortcut(const char* folderValue, const char* subFolder, const char* name,
                    const char* target, const std::string& iconFile,
                    const std::string& description) {
  std::string folder;
  if (!shellFolder(folderValue, &folder)) {
    failed(__LINE__);
    return;
  }
  if (subFolder) folder = joinPath(folder, subFolder);
  if (sysMkdirs(folder.c_str(), 0777) != 0) {
    neb_trace("Create link failure: mkdirs: %d of %s\n", __LINE__, kUnit);
    return;
  }
  saveShellLink(joinPath(folder, std::string(name) + ".LNK"), target, iconFile, description);
}

}  // namespace

void sysCreateShortcuts(Properties* props, const char* program, const char* binDir,
                        const char* archive, int entries) {
  const char* menuDir = props->getProp("neb.menu.dir");
  const char* menuName = props->getProp("neb.menu.name");
  bool inStartMenu = isTrue(props->getProp("neb.menu.create")) && menuDir && menuName;
  bool onDesktop = isTrue(props->getProp("neb.menu.desktop")) && menuName;
  if (!inStartMenu && !onDesktop) return;

  // Only a file name is taken from the properties: the icon always lands in
  // the program's own folder.
  std::string iconName = fileNamePart(props->getProp("neb.ico.file", "bogus.ico"));
  if (iconName.empty() || iconName == "." || iconName == "..") iconName = "bogus.ico";
  std::string iconFile = joinPath(binDir, iconName);
  if (entries > 2) {
    try {
      extractArchiveFile(archive, 2, iconFile.c_str());
    } catch (const std::exception&) {
      // Without its icon file the shortcut shows a default icon.
    }
  }

  const char* programName = props->getProp("neb.program.name");
  std::string description = programName ? programName : fileNamePart(program);
  if (inStartMenu) createShortcut("Programs", menuDir, menuName, program, iconFile, description);
  if (onDesktop) createShortcut("Desktop", nullptr, menuName, program, iconFile, description);
}
