// Making a runtime's programs executable: regular files only.
#include "BinIterator.h"

#include <gtest/gtest.h>

#include "launcher_testdir.h"

namespace {

using BinIteratorTest = TempTree;

// The file at 0600, the one in a subdirectory and the one reached through a link all end at
// exactly 0755. The directory keeps 0700.
TEST_F(BinIteratorTest, RegularFilesBecome0755) {
  write("java", "#!/bin/sh\n");
  write("keytool", "");
  ASSERT_EQ(chmod(at("keytool").c_str(), 0600), 0);
  mkdir("sub");
  write("sub/tool", "");
  link("java", "alias");
  BinIterator b(root.c_str());
  EXPECT_EQ(b.iterate(), 0);
  for (const char* f : {"java", "keytool", "sub/tool"}) EXPECT_EQ(modeOf(f), 0755u) << f;
  EXPECT_EQ(modeOf("sub"), 0700u) << "directories are left alone";
}

TEST_F(BinIteratorTest, OtherEntriesAreLeftAlone) {
  // A FIFO keeps its 0600 mode, and iterate still returns 0.
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  BinIterator b(root.c_str());
  EXPECT_EQ(b.iterate(), 0);
  EXPECT_EQ(modeOf("pipe"), 0600u);
}

}  // namespace
