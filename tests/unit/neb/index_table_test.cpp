// The compact index table against the Hashtable it stands in for: the same
// files, values and order, from a tree and from the streamed text of a
// saved index; the element limit; and the piece-by-piece compare of a
// document with its saved form.
#include "IndexTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Document.h"
#include "Hashtable.h"
#include "StringHash.h"
#include "XEntry.h"
#include "drp.h"
#include "launcher_testdir.h"

namespace {

// path, id, size and SHA-256 of every file, in iteration order.
std::vector<std::string> fromHashtable(const std::string& text) {
  std::string copy = text;
  Document doc(&copy[0], static_cast<int>(copy.size()));
  Hashtable t(10);
  index2hashtable(&doc, &t);
  std::vector<std::string> out;
  HashtableIterator it(&t, 0);
  for (Hashable* v; (v = it.next()) != nullptr;) {
    auto* e = static_cast<XEntry*>(v);
    out.push_back(std::string(e->getPath()) + "|" + e->getMD5() + "|" +
                  std::to_string(e->getSize()) + "|" + e->getSha256());
  }
  return out;
}

std::vector<std::string> fromTable(const IndexTable& t) {
  std::vector<std::string> out;
  for (const IndexTable::Entry* e : t.ordered())
    out.push_back(std::string(e->path) + "|" + e->id + "|" + std::to_string(e->size) + "|" +
                  e->sha256);
  return out;
}

TEST(IndexTable, SameFilesAndOrderAsTheHashtableFromTreeAndFromText) {
  std::string many = "<INDEX>";
  // Enough paths to fill every bucket many times over, with negative hash
  // codes among them, and duplicates that replace earlier entries in place.
  for (int i = 0; i < 3000; ++i) {
    if (i % 250 == 0) many += "<DIR PATH=\"d" + std::to_string(i / 250) + "\">";
    many += "<FILE PATH=\"f\xc3\xa9" + std::to_string(i % 1700) + "\" SIZE=\"" + std::to_string(i) +
            "\" ID=\"id" + std::to_string(i) + "\"" +
            (i % 3 ? " SHA256=\"s" + std::to_string(i) + "\"" : std::string()) + "/>";
    if (i % 250 == 249) many += "</DIR>";
  }
  many += "</INDEX>";
  const std::string cases[] = {
      many,
      // The prefix rules: a FILE after a DIR keeps that DIR's prefix, a DIR
      // without PATH is skipped, FILEs missing an attribute are skipped,
      // other elements are ignored, and only the first INDEX counts.
      "<!-- Tarnwick DRP Index -->\n<OTHER><FILE PATH=\"no\" SIZE=\"1\" ID=\"x\"/></OTHER>"
      "<index><file path=\"a\" size=\"1\" id=\"i1\"/>"
      "<DIR PATH=\"lib\"><FILE PATH=\"b\" SIZE=\"2\" ID=\"i2\"/><X PATH=\"o\" SIZE=\"1\" ID=\"x\"/>"
      "</DIR><DIR><FILE PATH=\"skipped\" SIZE=\"1\" ID=\"x\"/></DIR>"
      "<FILE PATH=\"c\" SIZE=\"4\" ID=\"i3\"/><FILE PATH=\"nosize\" ID=\"x\"/>"
      "<FILE PATH=\"c\" SIZE=\"8\" ID=\"i4\"/><FILE PATH=\"neg\" SIZE=\"-3\" ID=\"\"/></index>"
      "<INDEX><FILE PATH=\"second\" SIZE=\"1\" ID=\"x\"/></INDEX>",
      "<INDEX/><INDEX><FILE PATH=\"second\" SIZE=\"1\" ID=\"x\"/></INDEX>",
      "<NOINDEX/>",
  };
  for (const std::string& text : cases) {
    std::vector<std::string> want = fromHashtable(text);
    std::string copy = text;
    Document doc(&copy[0], static_cast<int>(copy.size()));
    IndexTable tree;
    tree.addIndex(&doc);
    EXPECT_EQ(want, fromTable(tree)) << text.substr(0, 200);
    std::string streamedText = text;
    IndexTable streamed;
    streamed.addIndexText(&streamedText[0], static_cast<int>(streamedText.size()));
    EXPECT_EQ(want, fromTable(streamed)) << text.substr(0, 200);
    EXPECT_EQ(want.size(), streamed.size());
  }
  std::string text = cases[1];
  IndexTable t;
  t.addIndexText(&text[0], static_cast<int>(text.size()));
  ASSERT_NE(nullptr, t.get("lib/c"));
  EXPECT_EQ(8, t.get("lib/c")->size);
  EXPECT_EQ(nullptr, t.get("lib/C"));
  EXPECT_EQ(nullptr, t.get("second"));
}

TEST(IndexTable, StreamedTextFailsAsTheTreeDoes) {
  for (std::string text :
       {std::string("<INDEX><DIR PATH=\"a\"><FILE PATH=\"b\" SIZE=\"1\" ID=\"x\"/>"),
        std::string("<INDEX></DIR>"), std::string("   "),
        std::string("<INDEX><FILE PATH=\"b\" SIZE=\"1\" ID=\"x\"")}) {
    std::string copy = text;
    std::string want = thrown([&] { Document d(&copy[0], static_cast<int>(copy.size())); });
    ASSERT_NE("<nothing thrown>", want) << text;
    IndexTable t;
    EXPECT_EQ(want, thrown([&] { t.addIndexText(&text[0], static_cast<int>(text.size())); }));
  }
}

TEST(DocumentLimits, TooManyElementsAreRefusedBeforeAnyIsBuilt) {
  // End tags do not count; a '<' in an attribute value does (the count is
  // taken before parsing).
  std::string atLimit = "<A>";
  for (int i = 1; i < NEB_DOC_MAX_ELEMENTS; ++i) atLimit += "<B/>";
  atLimit += "</A>";
  std::string over = atLimit + "<C/>";
  // At the limit the document is read (streamed here, so that the test
  // does not build three million elements).
  int children = 0;
  Document::scan(&atLimit[0], static_cast<int>(atLimit.size()),
                 [&](int, const Tag&, const Tag* child) { children += child != nullptr; });
  EXPECT_EQ(NEB_DOC_MAX_ELEMENTS - 1, children);
  const std::string message =
      "document holds more than " + std::to_string(NEB_DOC_MAX_ELEMENTS) + " elements";
  EXPECT_EQ(message, thrown([&] { Document d(&over[0], static_cast<int>(over.size())); }));
  IndexTable t;
  EXPECT_EQ(message, thrown([&] { t.addIndexText(&over[0], static_cast<int>(over.size())); }));
}

TEST(DocumentLimits, IndexEntriesAreCountedUpToTheLimit) {
  std::string text =
      "<INDEX><FILE PATH=\"a\"/><DIR PATH=\"d\"><FILE/><FILE/><X/></DIR><OTHER><FILE/></OTHER>"
      "<FILE/></INDEX>";
  Document doc(&text[0], static_cast<int>(text.size()));
  EXPECT_EQ(4, countIndexEntries(&doc, 100));
  EXPECT_GE(countIndexEntries(&doc, 1), 2);  // stops soon after the limit
  std::string none = "<OTHER/>";
  Document noIndex(&none[0], static_cast<int>(none.size()));
  EXPECT_EQ(0, countIndexEntries(&noIndex, 100));
}

TEST(SavesAs, ComparesPieceByPieceWithTheSavedForm) {
  std::string text =
      "<?xml version=\"1.0\"?><!-- c --><INDEX a=\"1\">text<DIR PATH=\"d\"><FILE PATH=\"f\"/>"
      "</DIR><EMPTY/></INDEX><SECOND/>";
  Document doc(&text[0], static_cast<int>(text.size()));
  std::string saved;
  doc.save(&saved);
  EXPECT_TRUE(savesAs(&doc, saved.data(), static_cast<int>(saved.size())));
  std::string longer = saved + " ";
  EXPECT_FALSE(savesAs(&doc, longer.data(), static_cast<int>(longer.size())));
  EXPECT_FALSE(savesAs(&doc, saved.data(), static_cast<int>(saved.size()) - 1));
  for (size_t i = 0; i < saved.size(); i += 7) {
    std::string changed = saved;
    changed[i] ^= 1;
    EXPECT_FALSE(savesAs(&doc, changed.data(), static_cast<int>(changed.size()))) << i;
  }
  EXPECT_FALSE(savesAs(&doc, "", 0));
}

}  // namespace
