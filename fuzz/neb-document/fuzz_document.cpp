// Parses arbitrary bytes as a markup document, walks the tree through the
// accessors, checks it as a server's content index (entries and the
// Windows name rules), saves it, and parses and saves the saved form once
// more. The streaming reader of a saved index (IndexTable::addIndexText
// over Document::scan) must agree with the tree: the same failure, or the
// same files in the same order; and the saved form must compare equal to
// the tree piece by piece (savesAs).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Document.h"
#include "IndexTable.h"
#include "debug.h"
#include "drp.h"
#include "indexcheck.h"
#include "winnames.h"

namespace {

std::string savedForm(const Document& d) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) abort();
  d.save(f);
  fclose(f);
  std::string out(data, size);
  free(data);
  return out;
}

void touch(const Tag* t) {
  for (int i = 0; i <= t->getNumValues(); ++i) {
    const char* n = t->getValueName(i);
    if (n) (void)t->getValue(n);
  }
  if (t->getText()) (void)strlen(t->getText());
  if (const char* path = t->getValue("PATH")) (void)windowsPathProblem(path);
  for (int i = 0; i < t->getNumTags(); ++i) touch(t->getTag(i));
  (void)t->getSubTag("FILE");
}

// The files of an index table, in its order, as one text.
std::string filesOf(const IndexTable& t) {
  std::string out;
  for (const IndexTable::Entry* e : t.ordered())
    out += std::string(e->path) + '\n' + e->id + '\n' + std::to_string(e->size) + '\n' + e->sha256 +
           '\n';
  return out;
}

void compareWithStream(const std::vector<char>& input, size_t size, const Document* doc,
                       const std::string& docError) {
  std::vector<char> text(input);
  std::string streamError;
  IndexTable streamed;
  try {
    streamed.addIndexText(text.data(), static_cast<int>(size));
  } catch (const NebError& e) {
    streamError = e.what();
  }
  if (streamError != docError) abort();
  if (!doc) return;
  IndexTable fromTree;
  fromTree.addIndex(doc);
  if (filesOf(streamed) != filesOf(fromTree)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No terminating NUL is added: the parser must stay within the length.
  std::vector<char> text(data, data + size);
  if (text.empty()) text.push_back(' ');
  const std::vector<char> input(text);
  try {
    Document doc(text.data(), static_cast<int>(size));
    compareWithStream(input, size, &doc, "");
    for (int i = 0; i < doc.getNumTags(); ++i) touch(doc.getTag(i));
    try {
      checkIndexEntries(&doc, "http://h:1/drp-exports/app/");
    } catch (const NebError&) {
    }
    std::string once = savedForm(doc);
    if (!savesAs(&doc, once.data(), static_cast<int>(once.size()))) abort();
    if (!once.empty() && savesAs(&doc, once.data(), static_cast<int>(once.size()) - 1)) abort();
    // The saved form need not parse (a name such as "?X" saves as "<?X?>"),
    // but when it does, it goes through the writer again.
    std::vector<char> again(once.begin(), once.end());
    again.push_back('\0');
    try {
      Document reparsed(again.data(), static_cast<int>(once.size()));
      (void)savedForm(reparsed);
    } catch (const NebError&) {
    }
  } catch (const NebError& e) {
    compareWithStream(input, size, nullptr, e.what());
  }
  return 0;
}
