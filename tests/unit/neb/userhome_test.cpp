// getUserHome: the order in which the home directory is looked for.
#include "userhome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "launcher_testdir.h"
#include "util.h"

namespace {

// Sets or clears the home variables for one test and restores them after.
class UserHomeTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kNames) {
      const char* v = getenv(n);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  std::string home() {
    char buf[NEB_MAX_PATH];
    getUserHome(buf);
    return buf;
  }

  static constexpr const char* kNames[] = {"HOME", "HOMEPATH", "HOMEDRIVE"};
  std::vector<std::optional<std::string>> saved_;
  LauncherTestDir dir_;
};

TEST_F(UserHomeTest, HomeWhenUsableOrCreatable) {
  setenv("HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(home(), dir_.path());
  std::string fresh = dir_ / "new/home";
  setenv("HOME", fresh.c_str(), 1);
  EXPECT_EQ(home(), fresh);
}

TEST_F(UserHomeTest, FallbacksWhenHomeUnusable) {
  std::string file = dir_.write("file", "x");
  setenv("HOME", (file + "/h").c_str(), 1);
  EXPECT_EQ(home(), "/tmp");

  setenv("HOMEPATH", "C:\\Users\\u", 1);  // a drive letter: taken as it is
  EXPECT_EQ(home(), "C:\\Users\\u");

  std::string drive = dir_ / "drive";
  setenv("HOMEDRIVE", drive.c_str(), 1);
  setenv("HOMEPATH", "/users/u", 1);
  EXPECT_EQ(home(), drive + "/users/u");

  setenv("HOMEDRIVE", file.c_str(), 1);  // cannot be created under a file
  EXPECT_EQ(home(), "/tmp");

  setenv("HOME", std::string(NEB_MAX_PATH + 1, 'h').c_str(), 1);
  unsetenv("HOMEDRIVE");
  EXPECT_EQ(home(), "/tmp");
}

}  // namespace
