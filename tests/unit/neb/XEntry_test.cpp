// Index entries: hash over the identifier, equality over all three fields.
#include "XEntry.h"

#include <gtest/gtest.h>

namespace {

TEST(XEntry, FieldsHashAndEquality) {
  XEntry e("lib/a.jar", "urn:md5:1B2M2Y8AsgTpgAmY7PhC", 1234);
  EXPECT_STREQ(e.getPath(), "lib/a.jar");
  EXPECT_STREQ(e.getMD5(), "urn:md5:1B2M2Y8AsgTpgAmY7PhC");
  EXPECT_EQ(e.getSize(), 1234);
  EXPECT_STREQ(static_cast<const char*>(e), "lib/a.jar");
  EXPECT_EQ(e.classID(), 2020);
  // An empty identifier hashes to -1 and a single 'a' (code 97) to -17 + 97 = 80. Path and size
  // take no part in the hash, while isEqual below compares path, identifier and size.
  EXPECT_EQ(XEntry("p", "", 0).hashCode(), -1);
  EXPECT_EQ(XEntry("p", "a", 0).hashCode(), -17 + 97);
  EXPECT_EQ(XEntry("other", "a", 5).hashCode(), XEntry("p", "a", 0).hashCode())
      << "the path takes no part";

  EXPECT_TRUE(e.isEqual(XEntry("lib/a.jar", "urn:md5:1B2M2Y8AsgTpgAmY7PhC", 1234)));
  EXPECT_FALSE(e.isEqual(XEntry("lib/a.jar", "urn:md5:1B2M2Y8AsgTpgAmY7PhD", 1234)));
  EXPECT_FALSE(e.isEqual(XEntry("lib/b.jar", "urn:md5:1B2M2Y8AsgTpgAmY7PhC", 1234)));
  EXPECT_FALSE(e.isEqual(XEntry("lib/a.jar", "urn:md5:1B2M2Y8AsgTpgAmY7PhC", 1235)));
}

}  // namespace
