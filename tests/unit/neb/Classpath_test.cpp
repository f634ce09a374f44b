// Classpath: building from a declaration and flattening.
#include "Classpath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug.h"

namespace {

// Copies the elements in index order so that whole classpaths can be compared.
std::vector<std::string> items(const Classpath& cp) {
  std::vector<std::string> out;
  for (int i = 0; i < cp.getCount(); ++i) out.push_back(cp.getElement(i));
  return out;
}

using Items = std::vector<std::string>;

// ';' and ':' both separate items, and empty items between separators are dropped. A prefix that
// already ends in '/' is not doubled, but an absolute item still gets a second slash.
TEST(Classpath, ParseDeclaration) {
  struct Case {
    const char* text;
    const char* prefix;
    Items want;
  } cases[] = {
      {";a.jar::lib/b.jar:", "/opt/p", {"/opt/p/a.jar", "/opt/p/lib/b.jar"}},
      {"a.jar", "/opt/p/", {"/opt/p/a.jar"}},
      {"/abs.jar", "/opt/p", {"/opt/p//abs.jar"}},  // always joined to the prefix
      {"x;y:z", "d", {"d/x", "d/y", "d/z"}},
      {":;:", "/p", {}},
      {"", "/p", {}},
  };
  for (const auto& c : cases) {
    Classpath cp;
    Classpath::parseClasspath(c.text, c.prefix, &cp);
    EXPECT_EQ(items(cp), c.want) << c.text << " under " << c.prefix;
  }
}

TEST(Classpath, ParseAppendsToExistingEntries) {
  Classpath cp;
  cp.addElement("/i/lib/neb.jar");
  Classpath::parseClasspath("a.jar", "/i/app", &cp);
  EXPECT_EQ(items(cp), Items({"/i/lib/neb.jar", "/i/app/a.jar"}));
}

// 4080 'p' characters plus "/ok.jar" make 4087 characters, which fits. Adding
// "/a-rather-long-name.jar" makes 4103, which is refused with NebError. The element added before
// the throw stays in the classpath.
TEST(Classpath, RefusesOverlongJoinedPath) {
  Classpath cp;
  std::string prefix(4080, 'p');
  EXPECT_THROW(Classpath::parseClasspath("ok.jar:a-rather-long-name.jar", prefix.c_str(), &cp),
               NebError);
  EXPECT_EQ(items(cp), Items({prefix + "/ok.jar"}));
}

// An empty classpath flattens to "". Elements are joined with ':', so five empty elements add five
// colons after the last jar.
TEST(Classpath, Flatten) {
  Classpath cp;
  EXPECT_STREQ(cp.flatten().get(), "");
  cp.addElement("/x/a.jar");
  EXPECT_STREQ(cp.flatten().get(), "/x/a.jar");
  cp.addElement("/x/b.jar");
  EXPECT_STREQ(cp.flatten().get(), "/x/a.jar:/x/b.jar");
  for (int i = 0; i < 5; ++i) cp.addElement("");
  EXPECT_STREQ(cp.flatten().get(), "/x/a.jar:/x/b.jar:::::");
}

}  // namespace
