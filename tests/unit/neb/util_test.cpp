// Path utilities: trimming, appending, cleaning and the length limit.
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug.h"

namespace {

std::string trimmed(const char* in) {
  char buf[NEB_MAX_PATH];
  util_path_copy(buf, in);
  return util_path_trim(buf);
}

TEST(UtilPath, Trim) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a", "/"},     {"/", "/"},    {"abc", "abc"},    {"", ""},
      {"a/b/", "a/b"}, {"a/b", "a/"}, {"a/b/c", "a/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.in;
}

TEST(UtilPath, TwoTrimsRemoveOneComponent) {
  char buf[NEB_MAX_PATH] = "a/b/";
  util_path_trim(buf);
  EXPECT_STREQ(buf, "a/b");
  util_path_trim(buf);
  EXPECT_STREQ(buf, "a/");
}

TEST(UtilPath, Append) {
  struct Case {
    const char* dst;
    const char* name;
    const char* out;
  } cases[] = {
      {"a/", "b", "a/b"},
      {"a", "b", "a/b"},
      {"", "b", "/b"},
      {"/", "x", "/x"},
  };
  for (const auto& c : cases) {
    char buf[NEB_MAX_PATH];
    util_path_copy(buf, c.dst);
    EXPECT_STREQ(util_path_append(buf, c.name), c.out) << c.dst << " + " << c.name;
  }
}

TEST(UtilPath, AppendRefusesOverlongResultAndLeavesBufferAlone) {
  char buf[NEB_MAX_PATH];
  std::string head(NEB_MAX_PATH - 3, 'x');
  util_path_copy(buf, head.c_str());
  EXPECT_THROW(util_path_append(buf, "yz"), NebError);
  EXPECT_EQ(std::string(buf), head);
  util_path_append(buf, "y");  // exactly fills the buffer: 4093 + '/' + 'y' + NUL
  EXPECT_EQ(strlen(buf), NEB_MAX_PATH - 1);
}

TEST(UtilPath, Cleanup) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\\b", "a/b"},
      {"\\\\srv//x", "/srv/x"},
      {"a//\\/b/", "a/b/"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    char buf[NEB_MAX_PATH];
    util_path_copy(buf, c.in);
    util_path_cleanup(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(Debug, SprintfCutsAtBufferSize) {
  std::string big(10000, 'm');
  char* out = util_sprintf("%s", big.c_str());
  EXPECT_EQ(strlen(out), static_cast<size_t>(NEB_ERRBUF_SIZE - 1));
}

}  // namespace
