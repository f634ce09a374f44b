// Parsing a whole markup text into its top-level elements, and saving it.
#include "Document.h"

#include <cstring>
#include <new>

#include "debug.h"

Document::Document() = default;
Document::~Document() = default;

Document::Document(char* text, int length) {
  if (length < 0) length = 0;
  // The text ends at `length` or at its first NUL.
  const int len = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  int offset = 0;
  while (offset < len && memchr(text + offset, '<', len - offset)) {
    std::unique_ptr<Tag> tag(new Tag(text + offset, text + len, 0));
    offset += tag->getTagLen();
    addTag(tag.release());
  }
  if (tags.empty()) throw NebError("No XML tags found in document");
}

Tag* Document::getTag(int i) const {
  if (i < 0 || i >= getNumTags()) return nullptr;
  return tags[i].get();
}

Tag* Document::getSubTag(const char* name) const {
  for (const auto& t : tags)
    if (strcmp(t->getTagName(), name) == 0) return t.get();
  return nullptr;
}

void Document::addTag(Tag* tag) {
  std::unique_ptr<Tag> owned(tag);
  try {
    tags.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    throw NebError("allocation failure");
  }
}

void Document::save(FILE* file) const {
  std::string text;
  save(&text);
  fwrite(text.data(), 1, text.size(), file);
}

void Document::save(std::string* out) const {
  for (const auto& t : tags)
    if (strncmp(t->getTagName(), "!--", 3) != 0) t->save(out, 0);
}
