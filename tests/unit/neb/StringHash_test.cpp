// String keys: the hash code formula with its wrap-around and signed
// characters, and case-sensitive equality.
#include "StringHash.h"

#include <gtest/gtest.h>

#include "XEntry.h"

namespace {

TEST(StringHash, HashCodes) {
  struct Case {
    const char* s;
    int hash;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 97 * 17 + 98},
      {"\xff", -1},  // characters are signed
      {"\x80\x01", -128 * 17 + 1},
      {"zzzzzzzzzz", 265538532},  // wraps in 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(StringHash(c.s).hashCode(), c.hash) << c.s;
}

TEST(StringHash, Equality) {
  StringHash a("lib/x.jar"), same("lib/x.jar"), upper("lib/X.jar"), longer("lib/x.jar2");
  EXPECT_TRUE(a.isEqual(same));
  EXPECT_FALSE(a.isEqual(upper));
  EXPECT_FALSE(a.isEqual(longer));
  EXPECT_STREQ(static_cast<const char*>(a), "lib/x.jar");
  EXPECT_EQ(a.classID(), 1010);
  XEntry other("lib/x.jar", "urn:md5:x", 1);
  EXPECT_FALSE(a.isEqual(other)) << "another class is never equal";
}

}  // namespace
