// Whole markup documents: top-level elements, the declaration, comments,
// errors, and the saved form.
#include "Document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "debug.h"
#include "markup_helpers.h"

namespace {

std::unique_ptr<Document> parseDoc(const std::string& text) {
  auto buf = writable(text);
  return std::make_unique<Document>(buf.data(), static_cast<int>(text.size()));
}

// Returns everything save writes to the stream as a string.
std::string saved(const Document& d) {
  return captured([&](FILE* f) { d.save(f); });
}

// Tag names are stored upper-cased, so the declaration becomes "?XML" and only an upper-case name
// finds SOFTPKG. Attribute names and values keep their case. The saved form puts each child on its
// own line, indented two spaces per level.
TEST(Document, DeclarationAndOneElement) {
  auto d = parseDoc(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<softpkg name=\"app\" version=\"1.2\">\n"
      "  <implementation><tarnwick-mainclass value=\"a.Main\"/></implementation>\n"
      "</softpkg>\n");
  ASSERT_EQ(d->getNumTags(), 2);
  EXPECT_STREQ(d->getTag(0)->getTagName(), "?XML");
  EXPECT_STREQ(d->getTag(0)->getValue("encoding"), "UTF-8");
  Tag* pkg = d->getSubTag("SOFTPKG");
  ASSERT_NE(pkg, nullptr);
  EXPECT_EQ(pkg, d->getTag(1));
  EXPECT_EQ(d->getSubTag("softpkg"), nullptr);
  EXPECT_EQ(d->getTag(2), nullptr);
  EXPECT_EQ(saved(*d),
            "<?XML version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SOFTPKG name=\"app\" version=\"1.2\">\n"
            "  <IMPLEMENTATION>\n"
            "    <TARNWICK-MAINCLASS value=\"a.Main\"/>\n"
            "  </IMPLEMENTATION>\n"
            "</SOFTPKG>\n");
}

// A top-level comment counts as a tag named "!--" but is not saved. The inner comment is saved as
// "<!-->" with its text gone.
TEST(Document, TopLevelCommentIsKeptButNotSaved) {
  auto d = parseDoc(
      "<!-- Tarnwick DRP Index -->\n<INDEX>\n<!-- inner -->\n<FILE PATH=\"a\"/>\n</INDEX>\n");
  ASSERT_EQ(d->getNumTags(), 2);
  EXPECT_STREQ(d->getTag(0)->getTagName(), "!--");
  EXPECT_EQ(saved(*d), "<INDEX>\n  <!-->\n  <FILE PATH=\"a\"/>\n</INDEX>\n");
}

// Saving, parsing the saved text and saving again must give identical text.
TEST(Document, SavedFormParsesToTheSameSavedForm) {
  auto d = parseDoc("<a x=\"1\"><b>text here</b><c y=\"\"/>tail text</a><d/>");
  const std::string once = saved(*d);
  EXPECT_EQ(saved(*parseDoc(once)), once);
}

// Messages are compared as prefixes with rfind(..., 0), because the unclosed-tag message goes on
// to give a line number.
TEST(Document, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "No XML tags found in document"},
      {" \n\t\r ", "No XML tags found in document"},
      {"just text >", "No XML tags found in document"},
      {"<a/><b>", "No end tag found for start tag 'B' line "},
      {"<a></b>", "endTag 'b' does not match beginTag 'A'"},
  };
  for (const auto& c : cases) {
    try {
      parseDoc(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const NebError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.text << " -> " << e.what();
    }
  }
}

TEST(Document, NeverReadsPastTheGivenLength) {
  // Every prefix, without a NUL after it: the sanitizer build catches any
  // read past the end, in the document's loop or in any element.
  const std::string text = "<?xml v=\"1\"?>\n<a x=\"1\">t<b/></a>\n<c/>";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::vector<char> part(text.begin(), text.begin() + cut);
    // An empty buffer still needs storage behind data(), so one blank is added, while the length
    // passed stays 0.
    if (part.empty()) part.push_back(' ');
    try {
      Document d(part.data(), static_cast<int>(cut));
      EXPECT_GE(d.getNumTags(), 1) << cut;
    } catch (const NebError&) {
    }
  }
  std::vector<char> whole(text.begin(), text.end());
  Document d(whole.data(), static_cast<int>(whole.size()));
  EXPECT_EQ(d.getNumTags(), 3);
}

// A tag built in code whose name starts with "!--" is counted but left out of the saved form.
TEST(Document, BuiltInCode) {
  Document d;
  d.addTag(new Tag("!-- skipped"));
  d.addTag(new Tag("INDEX"));
  EXPECT_EQ(d.getNumTags(), 2);
  EXPECT_EQ(saved(d), "<INDEX/>\n");
}

}  // namespace
