// Fake Java runtime trees and environment guards for the runtime-choice
// and launch tests.
#ifndef NEB_TEST_VM_TEST_SUPPORT_H
#define NEB_TEST_VM_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_testdir.h"

// Sets environment variables for the life of the guard and puts the old
// values back afterwards.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A program in a fake runtime that records its arguments (one per line)
// and CLASSPATH, then exits with $FAKE_JAVA_EXIT (0 by default).
inline std::string fakeJavaScript(const std::string& record) {
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" > '" +
         record +
         ".args'\n"
         "printf '%s' \"$CLASSPATH\" > '" +
         record +
         ".cp'\n"
         "exit ${FAKE_JAVA_EXIT:-0}\n";
}

// Creates a runtime tree at dir/rel with the given program (bin/...) and
// library (lib/...) files; the program is executable.
inline std::string makeRuntime(const LauncherTestDir& dir, const std::string& rel,
                               const std::string& program, const std::string& library,
                               const std::string& script = "#!/bin/sh\nexit 0\n") {
  std::string p = dir.write(rel + "/" + program, script);
  chmod(p.c_str(), 0755);
  dir.write(rel + "/" + library, "x");
  return dir / rel;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

#endif  // NEB_TEST_VM_TEST_SUPPORT_H
