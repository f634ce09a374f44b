// Properties: the file format, text in memory, replacing in place, saving
// and growth of the slot array.
#include "Properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug.h"
#include "launcher_testdir.h"

namespace {

std::vector<std::string> entries(Properties& p) {
  std::vector<std::string> out;
  for (int i = 0; i < p.getCount(); ++i) out.push_back(p.getProp(i));
  return out;
}

using Entries = std::vector<std::string>;

TEST(PropertiesFile, LineFormat) {
  struct Case {
    const char* content;
    Entries want;
  } cases[] = {
      // A later line replaces the value but keeps the first position; only
      // a '#' in the first column is a comment; blanks around '=' stay.
      {"a=1\n#b=2\n  c = 3  \na=4\n", {"a=4", "c = 3"}},
      {"x=", {}},                    // two characters without line end: skipped
      {"x=\n", {"x="}},              // three with it: the empty value
      {"=v\n", {"=v"}},              // the empty name
      {"  #k=1\n", {"#k=1"}},        // not a comment once blanks precede it
      {"noequals\nk=v\n", {"k=v"}},  // a line without '=' is skipped
      {"a=1\r\nb=2\r\n", {"a=1", "b=2"}},
      {"\t y \n z=\n", {"z="}},  // one character left after trimming
      {"k=v=w\n", {"k=v=w"}},    // the value may hold '='
      {"", {}},
  };
  for (const auto& c : cases) {
    LauncherTestDir dir;
    Properties p(dir.write("p.txt", c.content).c_str());
    EXPECT_EQ(entries(p), c.want) << "content: " << c.content;
  }
}

TEST(PropertiesFile, NamesAndValuesKeepInnerBlanks) {
  LauncherTestDir dir;
  Properties p(dir.write("p.txt", "  c = 3  \n=v\n").c_str());
  EXPECT_STREQ(p.getProp("c "), " 3");
  EXPECT_EQ(p.getProp("c"), nullptr);
  EXPECT_STREQ(p.getProp(""), "v");
}

TEST(PropertiesFile, LineLengthLimit) {
  LauncherTestDir dir;
  std::string fits = "k=" + std::string(2042, 'v') + "\n";     // 2045 with the line end
  std::string tooLong = "m=" + std::string(2043, 'v') + "\n";  // 2046
  Properties ok(dir.write("ok.txt", fits).c_str());
  EXPECT_EQ(strlen(ok.getProp("k")), 2042u);

  Properties p;
  try {
    p.parse(dir.write("long.txt", "a=1\n" + tooLong + "b=2\n").c_str());
    FAIL() << "no exception";
  } catch (const NebError& e) {
    EXPECT_STREQ(e.what(), "Prop file entry too long");
  }
  EXPECT_EQ(entries(p), Entries({"a=1"}));  // entries read before the failure stay
}

TEST(PropertiesFile, OpenAndReadFailures) {
  LauncherTestDir dir;
  std::string missing = dir / "none.txt";
  testing::internal::CaptureStderr();
  try {
    Properties p(missing.c_str());
    FAIL() << "no exception";
  } catch (const NebError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open properties file: " + missing);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FAILURE: 'Cannot open properties file' '" + missing + "' at ", 0), 0u)
      << err;
  EXPECT_NE(err.find(" of Properties\n"), std::string::npos) << err;

  // A directory opens but cannot be read.
  try {
    Properties p(dir.path().c_str());
    FAIL() << "no exception";
  } catch (const NebError& e) {
    EXPECT_STREQ(e.what(), "File Read Error");
  }

  std::string longPath(5000, 'x');
  EXPECT_THROW(Properties p(longPath.c_str()), NebError);
}

TEST(PropertiesBytes, Parse) {
  struct Case {
    const char* text;
    Entries want;
  } cases[] = {
      // The '=' search crosses line ends: "foo" joins the next name.
      {"foo\nbar=1", {"foo\nbar=1"}},
      {"#c=1\na=1\r\nb=2", {"a=1", "b=2"}},
      {"  k = v  \n", {"k = v  "}},
      {"a=1\n#tail", {"a=1"}},
      {"a=1\na=2\n", {"a=2"}},
      {"a=\n=b\n", {"a=", "=b"}},
      {"noequals at all", {}},
      {"", {}},
      {"\r\n\t ", {}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    Properties p(&text[0], static_cast<int>(text.size()));
    EXPECT_EQ(entries(p), c.want) << "text: " << c.text;
  }
}

TEST(Properties, ReplaceInPlaceAndLookups) {
  Properties p;
  p.addProp("ab", "1");
  p.addProp("a", "2");
  p.addProp("c", "3");
  p.addProp("a", "20");
  EXPECT_EQ(entries(p), Entries({"ab=1", "a=20", "c=3"}));
  EXPECT_STREQ(p.getProp("a"), "20");
  EXPECT_STREQ(p.getProp("ab"), "1");
  EXPECT_EQ(p.getProp("b"), nullptr);
  EXPECT_STREQ(p.getProp("zz", "dflt"), "dflt");
  EXPECT_STREQ(p.getProp("c", "dflt"), "3");
  EXPECT_EQ(p.getInt("c", 7), 3);
  EXPECT_EQ(p.getInt("zz", 7), 7);
  EXPECT_EQ(p.getProp(3), nullptr);
  EXPECT_EQ(p.getProp(-1), nullptr);
  EXPECT_EQ(p.getProp(1000), nullptr);
}

TEST(Properties, GrowthKeepsPositions) {
  Properties p;
  EXPECT_EQ(p.getCapacity(), 10);
  for (int i = 0; i < 11; ++i) p.addProp(("k" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(p.getCapacity(), 20);
  EXPECT_EQ(p.getCount(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(std::string(p.getProp(i)), "k" + std::to_string(i) + "=v");
  // A value looked up earlier survives growth: only replacement frees it.
  char* v0 = p.getProp("k0");
  for (int i = 11; i < 25; ++i) p.addProp(("k" + std::to_string(i)).c_str(), "v");
  EXPECT_STREQ(v0, "v");
}

TEST(Properties, SaveWritesEntriesAndReadsBack) {
  LauncherTestDir dir;
  Properties p;
  p.addProp("a", "1");
  p.addProp("b", "x=y");
  p.addProp("", "e");
  std::string path = dir / "saved.txt";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  p.save(f);
  fclose(f);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a=1\nb=x=y\n=e\n");
  Properties back(path.c_str());
  EXPECT_EQ(entries(back), entries(p));
}

}  // namespace
