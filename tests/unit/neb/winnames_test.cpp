// The Windows file-name rules, applied by the Windows launcher to every
// path from a server and by neb-index as a warning.
#include "winnames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsNamesTest, RefusesWhatWindowsWouldNotStoreAsItIs) {
  struct Case {
    std::string name, why;  // why empty: stored as it is
  } cases[] = {
      {"app.jar", ""},
      {"README", ""},
      {"console.txt", ""},  // only the exact device names
      {"com10", ""},        // COM1-COM9 only
      {"lpt0", ""},
      {"x.y.z", ""},
      {".hidden", ""},
      {"\xd0\xb6.txt", ""},  // UTF-8 is a name like any other
      {"aux.txt", "reserved device name"},
      {"AUX", "reserved device name"},
      {"NUL", "reserved device name"},
      {"nul.tar.gz", "reserved device name"},
      {"COM1", "reserved device name"},
      {"com9.log", "reserved device name"},
      {"LPT3", "reserved device name"},
      {"CON", "reserved device name"},
      {"Con .txt", "reserved device name"},
      {"conin$", "reserved device name"},
      {"CONOUT$.x", "reserved device name"},
      {"COM\xc2\xb9", "reserved device name"},
      {"x.", "ends with a dot"},
      {"x ", "ends with a space"},
      {"..", "ends with a dot"},
      {"a:b", "character ':'"},
      {"a\"b", "character '\"'"},
      {"a<b", "character '<'"},
      {"a>b", "character '>'"},
      {"a|b", "character '|'"},
      {"a?b", "character '?'"},
      {"a*b", "character '*'"},
      {"a\\b", "character '\\'"},
      {"a\tb", "control character"},
      {std::string("a\x1f", 2), "control character"},
      {"", "is empty"},
  };
  for (const Case& c : cases) {
    std::string why = windowsNameProblem(c.name);
    if (c.why.empty())
      EXPECT_EQ(why, "") << c.name;
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << " -> " << why;
  }
}

TEST(WindowsNamesTest, EveryComponentOfAPathIsChecked) {
  EXPECT_EQ(windowsPathProblem("lib/app.jar"), "");
  EXPECT_EQ(windowsPathProblem("lib/aux/app.jar"), "'aux' is a reserved device name");
  EXPECT_EQ(windowsPathProblem("docs./a"), "'docs.' ends with a dot");
  EXPECT_EQ(windowsPathProblem("a/b/NUL"), "'NUL' is a reserved device name");
  EXPECT_EQ(windowsPathProblem("a//b"), "'' is empty");
}

}  // namespace
