// A temporary directory tree for the file-walking tests, removed again at
// the end of the test.
#ifndef NEB_TEST_TEMP_TREE_H
#define NEB_TEST_TEMP_TREE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Gives each test a fresh directory under /tmp, made by mkdtemp in SetUp, and helpers that create
// directories, files and symbolic links below it by relative path through at(). TearDown first
// restores the owner's permissions throughout the tree, so parts a test made unreadable can still
// be deleted. It then removes the tree and fails the test if the shell command reports failure.
// modeOf returns the permission bits, or 0 when stat fails.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/neb-tree-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::string cmd = "chmod -R u+rwx '" + root + "' 2>/dev/null; rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }
  void mkdir(const std::string& rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0700), 0) << rel; }
  void write(const std::string& rel, const std::string& content) const {
    FILE* f = fopen(at(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(symlink(target.c_str(), at(rel).c_str()), 0) << rel;
  }
  mode_t modeOf(const std::string& rel) const {
    struct stat st;
    return stat(at(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string root;
};

#endif  // NEB_TEST_TEMP_TREE_H
