// A scratch directory per test for the launcher's unit tests, removed with
// everything in it when the test ends; and the text of a thrown NebError.
#ifndef NEB_LAUNCHER_TESTDIR_H
#define NEB_LAUNCHER_TESTDIR_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "debug.h"

class LauncherTestDir {
 public:
  LauncherTestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nebtest.XXXXXX").string();
    if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~LauncherTestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  LauncherTestDir(const LauncherTestDir&) = delete;
  LauncherTestDir& operator=(const LauncherTestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes content to rel (creating parent directories) and returns its path.
  std::string write(const std::string& rel, const std::string& content) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(*this / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(*this / rel); }

 private:
  std::string path_;
};

// The text of the NebError that f throws, or "<nothing thrown>".
inline std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const NebError& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

#endif  // NEB_LAUNCHER_TESTDIR_H
