// The Java runtime as the launcher sees it: find or prepare one, run the
// application's main class on it, wait for it; and the choice among the
// kinds of runtime by the preference order "neb.vm.order".
#ifndef NEB_VM_H
#define NEB_VM_H

#include <memory>
#include <string>

#include "Classpath.h"
#include "Progress.h"
#include "Properties.h"
#include "StringList.h"

class VM {
 public:
  VM() = default;
  virtual ~VM() = default;
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;

  // Finds or prepares the runtime. Throws NebError when there is none.
  virtual void load(Properties* props) = 0;
  // Runs mainClass with the class path, every property as a system property
  // and args as the program's arguments.
  virtual void invokeMain(const char* mainClass, Classpath* cp, Properties* props,
                          StringList* args) = 0;
  // Waits until the runtime has ended.
  virtual void waitForDeath() = 0;

  // Chooses and loads the runtime of this process, trying the kinds of
  // "neb.vm.order" in turn: 'S' an installed runtime, 'M' the Microsoft
  // runtime, 'O' the launcher's own runtime package (recorded as
  // "neb.local-jre.home" in the main package's bin/nebprops.txt once it has
  // been downloaded). `home` is the user's home directory, under which an
  // own runtime is kept; `progress` may be null. A second call returns the
  // first result. Throws NebError("cannot load VM with order preference
  // '%s'") when no kind yields a runtime. The VM stays owned by the class
  // and lives as long as the process.
  static VM* loadVM(const char* home, Properties* props, Progress* progress);

  // The runtime chosen for this process, or null.
  static VM* theVM();
  // Forgets the chosen runtime (tests choose again).
  static void resetForTest();

  // Brings the own runtime package at `url` up to date in a directory
  // below `base` and returns that directory. Tests replace it.
  using JreLoader = std::string (*)(const char* url, const char* base, Progress* progress);
  static void setJreLoader(JreLoader loader);

  // Records one place a runtime kind looked at, for the one-line message
  // loadVM prints when no kind yields a runtime.
  static void noteSearched(const std::string& place);

  // The order text loadVM uses for a value of "neb.vm.order": the value
  // when it is 1 to 3 letters of 'S', 'M', 'O', else "SMO".
  static std::string vmOrder(const char* value);

 protected:
  void* jvmobj = nullptr;  // the platform's runtime object; unused on Unix
};

// Platform layer behind VM::loadVM (unix/UnixVM.cpp on Unix). `props`
// chooses how the runtime is hosted ("neb.vm.inprocess" on Unix).
// 'S': a new, not yet loaded runtime that searches the machine.
std::unique_ptr<VM> sysInstalledVM(Properties* props);
// 'M': the Microsoft runtime, or null where the platform has none.
std::unique_ptr<VM> sysMicrosoftVM();
// 'O': a runtime in `home`; throws NebError when home holds none.
std::unique_ptr<VM> sysVMAt(const char* home, Properties* props);
// Downloads the own runtime package at url into its directory below base
// (see VM::JreLoader); returns that directory.
std::string loadJREFromURL(const char* url, const char* base, Progress* progress);
// The platform's directory below base for an own runtime package of the
// given version (may be null): base/.neb_jre_<system>_<processor>[_VERSION],
// every ',' turned into '.'. Throws NebError for a version that is not a
// plain directory name.
std::string ownJreDir(const char* base, const char* version);

#endif  // NEB_VM_H
