// The markup element parser: names, attributes, text, comments, errors,
// and the writer's exact output.
#include "Tag.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "debug.h"
#include "markup_helpers.h"

namespace {

// The parser takes a writable char buffer, so the text is copied first; the length given excludes
// any terminator.
std::unique_ptr<Tag> parseTag(const std::string& text) {
  auto buf = writable(text);
  return std::make_unique<Tag>(buf.data(), static_cast<int>(text.size()));
}

// Only the message of the failure is wanted, so the parsed tag is thrown away, and "(no error)"
// marks text that parsed.
std::string parseError(const std::string& text) {
  try {
    parseTag(text);
  } catch (const NebError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string saved(const Tag& t, int indent = 0) {
  return captured([&](FILE* f) { t.save(f, indent); });
}

// Element names are stored upper-cased, so "</softpkg>" closes "<softPkg>"; attribute names keep
// their case but are matched in any case, while sub-tag lookup compares exactly.
TEST(Tag, NamesAreUpperCasedAttributeNamesKeepTheirCase) {
  auto t = parseTag("<softPkg Name=\"app\" version=\"1.0\"><implementation/></softpkg>");
  EXPECT_STREQ(t->getTagName(), "SOFTPKG");
  ASSERT_EQ(t->getNumValues(), 2);
  EXPECT_STREQ(t->getValueName(0), "Name");
  EXPECT_STREQ(t->getValue(0), "app");
  EXPECT_STREQ(t->getValue("NAME"), "app");
  EXPECT_STREQ(t->getValue("Version"), "1.0");
  EXPECT_EQ(t->getValue("missing"), nullptr);
  EXPECT_EQ(t->getValueName(2), nullptr);
  EXPECT_EQ(t->getValue(-1), nullptr);
  ASSERT_EQ(t->getNumTags(), 1);
  EXPECT_NE(t->getSubTag("IMPLEMENTATION"), nullptr);
  EXPECT_EQ(t->getSubTag("implementation"), nullptr) << "sub-tag lookup is case-sensitive";
  EXPECT_EQ(t->getTag(1), nullptr);
}

// Each case lists the attributes expected, in order, with names and values exactly as parsed.
TEST(Tag, AttributeForms) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> attrs;
  } cases[] = {
      {"<a x=\"1\"/>", {{"x", "1"}}},
      {"<a x = \"1\"/>", {{"x ", "1"}}},  // white space before '=' stays in the name
      {"<a x=\"\" y=\"2\"/>", {{"x", ""}, {"y", "2"}}},
      {"<a x=1 y=\"2\"/>", {{"x", "2"}}},  // unquoted: the next quoted value is taken
      {"<a x=\"1\" y/>", {{"x", "1"}}},    // no '=' left: stop
      {"<a x=\"1\" y=/>", {{"x", "1"}}},   // no quote left: the name is dropped
      {"<a\tb=\"v w\"\ny=\"&amp;\"/>", {{"b", "v w"}, {"y", "&amp;"}}},  // no entity decoding
  };
  for (const auto& c : cases) {
    auto t = parseTag(c.text);
    ASSERT_EQ(t->getNumValues(), static_cast<int>(c.attrs.size())) << c.text;
    for (size_t i = 0; i < c.attrs.size(); ++i) {
      EXPECT_EQ(t->getValueName(static_cast<int>(i)), c.attrs[i].first) << c.text;
      EXPECT_EQ(t->getValue(static_cast<int>(i)), c.attrs[i].second) << c.text;
    }
  }
  // Because the blank stays in the name, only "x " finds the value.
  auto spaced = parseTag("<a x =\"1\"/>");
  EXPECT_EQ(spaced->getValue("x"), nullptr);
  EXPECT_STREQ(spaced->getValue("x "), "1");
}

// An empty element spans the whole text, has no children or text, and is written back with "/>".
TEST(Tag, EmptyElementsHaveNoChildrenAndNoText) {
  for (const char* text : {"<a/>", "<a />", "<a x=\"1\"/>", "<a x=\"1\" />"}) {
    auto t = parseTag(text);
    EXPECT_EQ(t->getNumTags(), 0) << text;
    EXPECT_EQ(t->getText(), nullptr) << text;
    EXPECT_EQ(t->getTagLen(), static_cast<int>(strlen(text))) << text;
    EXPECT_EQ(saved(*t).substr(saved(*t).size() - 3), "/>\n") << text;
  }
}

// The length counts from the first byte handed in: 3 leading blanks plus "<a>hi</a>" give 12,
// "<a></A >" gives 8, and the comment stops at "<!-- a >", 8 bytes.
TEST(Tag, TagLenCountsFromTheFirstCharacterHandedIn) {
  EXPECT_EQ(parseTag("  \n<a>hi</a>  <b/>")->getTagLen(), 12);
  EXPECT_EQ(parseTag("<a></A >trailing")->getTagLen(), 8);
  EXPECT_EQ(parseTag("<!-- a > b -->")->getTagLen(), 8) << "a comment ends at its first '>'";
}

// Each text run is trimmed, runs shorter than two characters are dropped, and the rest are joined
// by one space; entities are not decoded.
TEST(Tag, TextRuns) {
  struct Case {
    const char* text;
    const char* content;  // nullptr: no text
  } cases[] = {
      {"<a>hello world</a>", "hello world"},
      {"<a>  hello  \n </a>", "hello"},
      {"<a>x</a>", nullptr},  // one character is not kept
      {"<a>one<b/>two</a>", "one two"},
      {"<a>one<b/>x<c/>three\t</a>", "one three"},
      {"<a>one <b/> x <c/>three</a>", "one x three"},  // "x " is two characters
      {"<a>1<b/>22</a>", "22"},
      {"<a>a&lt;b</a>", "a&lt;b"},
  };
  for (const auto& c : cases) {
    auto t = parseTag(c.text);
    if (c.content)
      EXPECT_STREQ(t->getText(), c.content) << c.text;
    else
      EXPECT_EQ(t->getText(), nullptr) << c.text;
  }
}

// The end tag matches its start tag in any case, and a child with the same name as its parent is
// parsed like any other.
TEST(Tag, EndTagMatchesInAnyCase) {
  auto t = parseTag("<Outer><inner>t1</INNER><Inner/></oUTER>");
  EXPECT_STREQ(t->getTagName(), "OUTER");
  ASSERT_EQ(t->getNumTags(), 2);
  EXPECT_STREQ(t->getTag(0)->getText(), "t1");
  EXPECT_STREQ(t->getTag(1)->getTagName(), "INNER");
}

// A comment becomes a child tag whose upper-cased name runs until the first blank or '>', and it
// is written back without "/".
TEST(Tag, CommentsAndProcessingInstructions) {
  auto t = parseTag("<a><!--note--><!-- spaced > <b/></a>");
  ASSERT_EQ(t->getNumTags(), 3);
  EXPECT_STREQ(t->getTag(0)->getTagName(), "!--NOTE--");
  EXPECT_STREQ(t->getTag(1)->getTagName(), "!--");
  EXPECT_STREQ(t->getTag(2)->getTagName(), "B");
  EXPECT_EQ(saved(*t), "<A>\n  <!--NOTE-->\n  <!-->\n  <B/>\n</A>\n");

  // A processing instruction keeps its '?' in the name and before the '>', and its length, 21, is
  // the whole text.
  auto pi = parseTag("<?xml version=\"1.0\"?>");
  EXPECT_STREQ(pi->getTagName(), "?XML");
  EXPECT_STREQ(pi->getValue("version"), "1.0");
  EXPECT_EQ(pi->getTagLen(), 21);
  EXPECT_EQ(saved(*pi), "<?XML version=\"1.0\"?>\n");
}

// Every message is matched as a regular expression; noEndFor puts the element name in and leaves
// the line number open.
TEST(Tag, Errors) {
  const std::string noEnd = "No end tag found for start tag '%s' line \\d+";
  auto noEndFor = [&](const char* name) {
    return std::regex_replace(noEnd, std::regex("%s"), name);
  };
  struct Case {
    const char* text;
    std::string message;  // a regular expression
  } cases[] = {
      {"", "no end tag '>' found"},
      {"plain text", "no end tag '>' found"},
      {"<a>", noEndFor("A")},
      {"<a>   ", noEndFor("A")},
      {"<a x=\"1\">", noEndFor("A")},
      {"<a>some text", noEndFor("A")},
      {"<a><", noEndFor("A")},
      {"<a><b></b>", noEndFor("A")},
      {"<a><b>", noEndFor("B")},
      {"<a></b>", "endTag 'b' does not match beginTag 'A'"},
      {"<abc></abd>", "endTag 'abd' does not match beginTag 'ABC'"},
      {"<abc></ab", "endTag 'ab' does not match beginTag 'ABC'"},
      {"<a><b></c></a>", "endTag 'c' does not match beginTag 'B'"},
      {"<a></ab>", "ParseError: EndTag != BeginTag"},
      {"<a></a", "ParseError: EndTag != BeginTag"},
  };
  // A case that parses returns "(no error)", which none of the patterns match.
  for (const auto& c : cases) {
    std::string got = parseError(c.text);
    EXPECT_TRUE(std::regex_match(got, std::regex(c.message))) << c.text << " -> " << got;
  }
  // Each detecting site has a number of its own.
  EXPECT_NE(parseError("<a>"), parseError("<a>  "));
}

// The buffer holds exactly the text, so any read beyond its length is out of bounds.
TEST(Tag, NeverReadsPastTheGivenLength) {
  // No NUL at the end: the sanitizer build catches any read past it.
  const std::string text = "<a x=\"1\">abc</a>";
  std::vector<char> exact(text.begin(), text.end());
  Tag whole(exact.data(), static_cast<int>(exact.size()));
  EXPECT_STREQ(whole.getText(), "abc");

  // Cut short anywhere, also inside a child, whose scans share the bound.
  for (const std::string& full : {text, std::string("<a><b y=\"2\">t<c/></b></a>")}) {
    // Every prefix shorter than the full text must fail; for a cut of zero one blank is stored so
    // the buffer is not empty, but the length given is still zero.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      std::vector<char> part(full.begin(), full.begin() + cut);
      if (part.empty()) part.push_back(' ');
      EXPECT_THROW(Tag(part.data(), static_cast<int>(cut)), NebError) << full << " cut at " << cut;
    }
  }
  // A NUL ends the text early, as the end of the string.
  std::vector<char> nul = writable("<a>abc");
  // The terminator added by writable stays last, and a NUL followed by "</a>" goes before it; the
  // length covers the closing tag, yet parsing stops at the NUL and fails.
  nul.insert(nul.end() - 1, {'\0', '<', '/', 'a', '>'});
  EXPECT_THROW(Tag(nul.data(), static_cast<int>(nul.size() - 1)), NebError);
}

// A hundred levels parse to a single child at each level; a hundred thousand must fail with a
// message, not overflow the stack.
TEST(Tag, DeepNestingIsRefusedNotACrash) {
  std::string ok, deep;
  for (int i = 0; i < 100; ++i) ok += "<a>";
  for (int i = 0; i < 100; ++i) ok += "</a>";
  EXPECT_EQ(parseTag(ok)->getNumTags(), 1);
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(parseError(deep), "markup nested too deeply");
}

// The text comes first, then the children, each level indented two more spaces; an indent passed
// in shifts every line of the element.
TEST(Tag, SaveWritesOneElementPerLine) {
  auto t = parseTag(
      "<softpkg name=\"app\">  some text <implementation>"
      "<codebase href=\"x\"/></implementation>more</softpkg>");
  EXPECT_EQ(saved(*t),
            "<SOFTPKG name=\"app\">\n"
            "  some text more\n"
            "  <IMPLEMENTATION>\n"
            "    <CODEBASE href=\"x\"/>\n"
            "  </IMPLEMENTATION>\n"
            "</SOFTPKG>\n");
  EXPECT_EQ(saved(*t->getTag(0), 3),
            "   <IMPLEMENTATION>\n     <CODEBASE href=\"x\"/>\n   </IMPLEMENTATION>\n");
}

// Indentation is capped at 255 blanks, so levels below the cap stay at 255 and 1000 writes only
// 255.
TEST(Tag, SaveIndentationStopsAt255) {
  Tag outer("A");
  auto* inner = new Tag("B");
  inner->addSubTag(new Tag("C"));
  outer.addSubTag(inner);
  const std::string s254(254, ' '), s255(255, ' ');
  EXPECT_EQ(saved(outer, 254),
            s254 + "<A>\n" + s255 + "<B>\n" + s255 + "<C/>\n" + s255 + "</B>\n" + s254 + "</A>\n");
  EXPECT_EQ(saved(Tag("!X"), 1000), s255 + "<!X>\n");
}

// Name and value come from getString; texts added one after the other are joined by a single space
// in the output.
TEST(Tag, BuildingInCode) {
  Tag t("DIR");
  t.addNameValue(getString("PATH", 4), getString("lib", 3));
  const char text[] = "abc   ";
  t.addText(text, 5);
  t.addText("xy", 1);
  EXPECT_EQ(saved(t), "<DIR PATH=\"lib\">\n  abc xy\n</DIR>\n");
}

// The helpers return arrays allocated with new[], so str copies the result and frees it.
TEST(Tag, StringHelpers) {
  auto str = [](char* p) {
    std::string s(p);
    delete[] p;
    return s;
  };
  // getString copies at most n characters and stops early at the end of a shorter string.
  EXPECT_EQ(str(getString("abcdef", 3)), "abc");
  EXPECT_EQ(str(getString("ab", 5)), "ab");
  EXPECT_EQ(str(unquote("\"value\" rest")), "value");
  // unquote stops at the closing quote or at a '>', whichever comes first.
  EXPECT_EQ(str(unquote("\"val>ue\"")), "val");
  EXPECT_EQ(str(unquote("\"\"")), "");
  // upto stops at the separator or after the limit, whichever comes first, and takes the whole
  // string if there is no separator.
  EXPECT_EQ(str(upto("key=value", '=', 100)), "key");
  EXPECT_EQ(str(upto("key=value", '=', 2)), "ke");
  EXPECT_EQ(str(upto("novalue", '=', 100)), "novalue");
  // newChar and newCharChar return arrays filled with zeros and null pointers.
  char* zeroed = newChar(8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(zeroed[i], 0);
  delete[] zeroed;
  char** ptrs = newCharChar(4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ptrs[i], nullptr);
  delete[] ptrs;
}

}  // namespace
