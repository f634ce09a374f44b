// A Java runtime hosted inside the launcher's own process through the JNI
// invocation interface: the runtime library is loaded, created with the
// class path, heap sizes and every property as a system property, and the
// application's main method is called on the launcher's thread. The Java
// side reaches back into the launcher through the Environment natives
// (EnvironmentNatives.h). Windows always hosts its runtime this way; Unix
// builds do so when "neb.vm.inprocess" is "true".
#ifndef NEB_SUNVM_H
#define NEB_SUNVM_H

#include <memory>
#include <string>
#include <vector>

#include "VM.h"
#include "jvmhost.h"

// Exit status with which the Java program asks for a restart.
constexpr int kNebRestartStatus = 90;

class SunVM : public VM {
 public:
  // No home: load() asks the platform for an installed runtime.
  SunVM() = default;
  // A runtime at home.
  explicit SunVM(const char* home) : home_(home ? home : "") {}

  // Finds the runtime library under the home (the platform's layouts in
  // order), loads it (and, for a Java 2 runtime, its companion library, and
  // makes the library's directory current) and resolves the three JNI
  // invocation functions. Throws NebError with the fixed texts.
  void load(Properties* props) override;
  // Creates the runtime with the options of jvmStartOptions, registers the
  // Environment natives and calls mainClass.main(args) on this thread.
  // Returns when main returns; throws NebError when the class or its main
  // method is missing or main ends with an uncaught exception.
  void invokeMain(const char* mainClass, Classpath* cp, Properties* props,
                  StringList* args) override;
  // Waits until the runtime's last non-daemon thread has ended (the
  // runtime's own end), then returns. A program that calls System.exit
  // ends the process from the runtime's exit hook instead. Where the
  // runtime cannot be destroyed this sleeps for ever, as the process then
  // ends only through the exit hook.
  void waitForDeath() override;

  // The library that load() found.
  const std::string& libraryPath() const { return libraryPath_; }
  // The home of the runtime that load() found.
  const std::string& runtimeHome() const { return runtimeHome_; }

 private:
  std::string home_;
  std::string libraryPath_;
  std::string runtimeHome_;
  bool java2_ = false;
  std::unique_ptr<NativeLibrary> library_;
  std::unique_ptr<NativeLibrary> companion_;
  void* createJavaVM_ = nullptr;
  void* getDefaultArgs_ = nullptr;
  void* getCreatedVMs_ = nullptr;
};

// The options the runtime is created with, in this order: the class path
// (the runtime's own class archives under runtimeHome for the older
// layouts, then the flattened class path), the initial and maximum heap
// ("neb.heap.min"/"neb.heap.max" megabytes; 4 and 48 when absent or 0),
// "-verbose:class" when NEB_VERBOSE_CLASSLOAD is set, and "-D<entry>" for
// every property. Throws NebError when the class path cannot be flattened.
std::vector<std::string> jvmStartOptions(const std::string& runtimeHome, Classpath* cp,
                                         Properties* props);

#endif  // NEB_SUNVM_H
