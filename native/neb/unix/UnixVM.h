// A Java runtime installed on a Unix machine, found through JAVA_HOME and
// PATH or given as a directory, and started as a child process.
#ifndef NEB_UNIXVM_H
#define NEB_UNIXVM_H

#include <string>
#include <vector>

#include "VM.h"
#include "util.h"

// Where a runtime keeps its class library; decides CLASSPATH's head.
enum NebClassLayout {
  NEB_LAYOUT_CLASSES_ZIP = 0,  // lib/classes.zip
  NEB_LAYOUT_RT_JAR = 1,       // lib/rt.jar with lib/i18n.jar
  NEB_LAYOUT_MODULES = 2,      // lib/modules: the runtime finds its own classes
};

class UnixVM : public VM {
 public:
  // An empty Java home: load() searches JAVA_HOME and PATH.
  UnixVM();
  // A runtime at home. Makes every regular file of home/bin executable,
  // then checks the layout; throws NebError("'%s' is *NOT* a valid
  // JAVA_HOME directory") when home holds none of the accepted layouts.
  explicit UnixVM(const char* home);

  void load(Properties* props) override;
  // Starts the runtime's program with CLASSPATH set and an argument vector
  // (no shell), waits for it, and restarts the launcher from initial_argv
  // when it exits with status 90.
  void invokeMain(const char* mainClass, Classpath* cp, Properties* props,
                  StringList* args) override;
  // invokeMain already waited: returns at once.
  void waitForDeath() override {}

  const char* getJavaHome() const { return javaHome; }
  int getClassLayout() const { return classLayout; }
  int usesJavaProgram() const { return javaProgram; }

  // The argument vector invokeMain runs, in its fixed order: program,
  // "-noverify", "-ms<min>m", "-mx<max>m", "-D<entry>" for every property,
  // the main class, the arguments. Throws NebError("no JAVA_HOME loaded")
  // when no runtime is set; a null argument is an assertion failure.
  std::vector<std::string> commandLine(const char* mainClass, Properties* props,
                                       StringList* args) const;

 private:
  char javaHome[NEB_MAX_PATH];
  int classLayout = NEB_LAYOUT_CLASSES_ZIP;
  int javaProgram = 1;  // 1: bin/java, 0: bin/jre
};

// 1 when access() grants mode on dir followed by rel, else 0.
int fileHasPerm(const char* dir, const char* rel, int mode);

// 1 when path (resolved with realpath, one trailing '/' removed) holds one
// of the accepted runtime layouts, tried in order: bin/java with
// lib/classes.zip, bin/jre with lib/rt.jar, bin/java with lib/rt.jar,
// bin/java with lib/modules. Sets the layout and program flags and, when
// resolved is given, the resolved directory (NEB_MAX_PATH bytes). 0 when
// invalid (flags untouched).
int isValidJavaHome(const char* path, int* classLayout, int* javaProgram, char* resolved = nullptr);

// Puts CLASSPATH (the runtime's class library for the older layouts, then
// the flattened class path) into the process environment.
void setClasspath(const char* javaHome, Classpath* cp, int classLayout);

#endif  // NEB_UNIXVM_H
