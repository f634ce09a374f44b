// A scratch directory per test for the launcher's unit tests, removed with
// everything in it when the test ends (also subdirectories a test made
// unreadable); TempTree, a fixture for tests that work in one such directory
// throughout; and the text of a thrown NebError.
#ifndef NEB_LAUNCHER_TESTDIR_H
#define NEB_LAUNCHER_TESTDIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "debug.h"

class LauncherTestDir {
 public:
  LauncherTestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nebtest.XXXXXX").string();
    if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~LauncherTestDir() { removeAll(); }
  LauncherTestDir(const LauncherTestDir&) = delete;
  LauncherTestDir& operator=(const LauncherTestDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes content to rel (creating parent directories) and returns its path.
  // Throws when the file cannot be written.
  std::string write(const std::string& rel, const std::string& content) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary);
    if (!(out << content) || !out.flush()) throw std::runtime_error("cannot write " + p);
    return p;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(*this / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(*this / rel); }
  // A directory with mode 0700; throws when it cannot be made.
  void mkdir(const std::string& rel) const {
    if (::mkdir((*this / rel).c_str(), 0700) != 0) throw std::runtime_error("cannot make " + rel);
  }
  // A symbolic link rel -> target; throws when it cannot be made.
  void link(const std::string& target, const std::string& rel) const {
    if (symlink(target.c_str(), (*this / rel).c_str()) != 0)
      throw std::runtime_error("cannot link " + rel);
  }
  // Permission bits of rel (following links), or 0 when it does not exist.
  mode_t modeOf(const std::string& rel) const {
    struct stat st;
    return stat((*this / rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Removes the directory and everything in it; false when something stays.
  bool removeAll() {
    if (path_.empty()) return true;
    std::error_code ec;
    makeRemovable(path_);
    std::filesystem::remove_all(path_, ec);
    if (ec) return false;
    path_.clear();
    return true;
  }

 private:
  // Gives the owner full access to every directory below p (links are not
  // followed), so that remove_all can enter and empty them.
  static void makeRemovable(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(p, ec))) return;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
      makeRemovable(it->path());
  }

  std::string path_;
};

// A fixture owning one scratch directory for the whole test; `root` is its
// path and at(rel) a path in it. A directory that cannot be removed fails the
// test.
class TempTree : public ::testing::Test {
 protected:
  void TearDown() override {
    std::string where = root;
    if (!dir_.removeAll()) ADD_FAILURE() << "cannot remove " << where;
  }
  std::string at(const std::string& rel) const { return dir_ / rel; }
  void mkdir(const std::string& rel) const { dir_.mkdir(rel); }
  void write(const std::string& rel, const std::string& content) const { dir_.write(rel, content); }
  void link(const std::string& target, const std::string& rel) const { dir_.link(target, rel); }
  mode_t modeOf(const std::string& rel) const { return dir_.modeOf(rel); }

  LauncherTestDir dir_;
  const std::string root = dir_.path();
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
