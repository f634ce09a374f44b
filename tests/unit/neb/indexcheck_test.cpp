// The entry checks of a server's content index: an entry the table reader
// would skip is refused, so no file of the index silently goes missing.
#include "indexcheck.h"

#include <gtest/gtest.h>

#include <string>

#include "Document.h"
#include "debug.h"

namespace {

// The message checkIndexEntries throws for the index text, or "" when it
// accepts it.
std::string refusal(std::string text) {
  Document doc(&text[0], static_cast<int>(text.size()));
  try {
    checkIndexEntries(&doc, "http://h:1/drp-exports/app/");
  } catch (const NebError& e) {
    return e.what();
  }
  return "";
}

const char kId[] = "ID=\"urn:md5:sZRqySSS0jR8YjW00mER\"";

TEST(IndexCheckTest, EntriesTheReaderWouldSkipAreRefused) {
  const std::string id = kId;
  struct Case {
    std::string body, fragment;  // fragment empty: accepted
  } cases[] = {
      {"<FILE PATH=\"a\" SIZE=\"6\" " + id + "/><DIR PATH=\"lib\"><FILE PATH=\"b\" SIZE=\"0\" " +
           id + "/></DIR><DIR PATH=\"empty\"></DIR>",
       ""},
      {"<!-- note --><FILE PATH=\"a\" SIZE=\"6\" " + id + " SHA256=\"ab\"/>", ""},
      // A name holding '"' ends its value early; what is left of it
      // becomes an attribute of its own and SIZE goes missing.
      {"<FILE PATH=\"a\"b\" SIZE=\"6\" " + id + "/>", "malformed entry <FILE PATH=\"a\""},
      {"<FILE PATH=\"a\" " + id + "/>", "a FILE needs PATH, SIZE and ID"},
      {"<FILE SIZE=\"6\" " + id + "/>", "a FILE needs PATH, SIZE and ID"},
      {"<FILE PATH=\"a\" SIZE=\"6\"/>", "a FILE needs PATH, SIZE and ID"},
      {"<FILE PATH=\"a\" SIZE=\"-6\" " + id + "/>", "a FILE needs PATH, SIZE and ID"},
      {"<FILE PATH=\"a\" SIZE=\"\" " + id + "/>", "a FILE needs PATH, SIZE and ID"},
      {"<DIR><FILE PATH=\"b\" SIZE=\"1\" " + id + "/></DIR>", "a DIR needs PATH"},
      {"<DIR PATH=\"a\"><DIR PATH=\"b\"></DIR></DIR>", "a DIR inside a DIR"},
      {"<DIR PATH=\"lib\"><FILE PATH=\"ok\" SIZE=\"1\" " + id + "/><FILE PATH=\"bad\" " + id +
           "/></DIR>",
       "<FILE PATH=\"bad\""},
  };
  for (const Case& c : cases) {
    std::string why = refusal("<INDEX>" + c.body + "</INDEX>");
    if (c.fragment.empty()) {
      EXPECT_EQ(why, "") << c.body;
    } else {
      EXPECT_NE(why.find("refusing the index of http://h:1/drp-exports/app/: "), std::string::npos)
          << why;
      EXPECT_NE(why.find(c.fragment), std::string::npos) << c.body << " -> " << why;
    }
  }
  EXPECT_EQ(refusal("<OTHER/>"), "");
}

}  // namespace
