// Parses arbitrary bytes as a markup document, walks the tree through the
// accessors, checks it as a server's content index (entries and the
// Windows name rules), saves it, and parses and saves the saved form once
// more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Document.h"
#include "debug.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No terminating NUL is added: the parser must stay within the length.
  std::vector<char> text(data, data + size);
  if (text.empty()) text.push_back(' ');
  try {
    Document doc(text.data(), static_cast<int>(size));
    for (int i = 0; i < doc.getNumTags(); ++i) touch(doc.getTag(i));
    try {
      checkIndexEntries(&doc, "http://h:1/drp-exports/app/");
    } catch (const NebError&) {
    }
    std::string once = savedForm(doc);
    // The saved form need not parse (a name such as "?X" saves as "<?X?>"),
    // but when it does, it goes through the writer again.
    std::vector<char> again(once.begin(), once.end());
    again.push_back('\0');
    try {
      Document reparsed(again.data(), static_cast<int>(once.size()));
      (void)savedForm(reparsed);
    } catch (const NebError&) {
    }
  } catch (const NebError&) {
  }
  return 0;
}
