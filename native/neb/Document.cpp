// Parsing a whole markup text into its top-level elements, and saving it.
#include "Document.h"

#include <cstring>
#include <new>

#include "debug.h"

Document::Document() = default;
Document::~Document() = default;

namespace {

// The length of text as the parser sees it (up to `length` or the first
// NUL), after checking that it holds no more elements than allowed.
int checkedLength(const char* text, int length) {
  if (length < 0) length = 0;
  const int len = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
  // Every element starts with a '<' that is not followed by '/'; counting
  // them bounds the tree before any of it is built.
  int starts = 0;
  for (const char* p = text; (p = static_cast<const char*>(memchr(p, '<', text + len - p)));) {
    ++p;
    if ((p == text + len || *p != '/') && ++starts > NEB_DOC_MAX_ELEMENTS)
      throw NebError(util_sprintf("document holds more than %d elements", NEB_DOC_MAX_ELEMENTS));
  }
  return len;
}

}  // namespace

Document::Document(char* text, int length) {
  const int len = checkedLength(text, length);
  int offset = 0;
  while (offset < len && memchr(text + offset, '<', len - offset)) {
    std::unique_ptr<Tag> tag(new Tag(text + offset, text + len, 0));
    offset += tag->getTagLen();
    addTag(tag.release());
  }
  if (tags.empty()) throw NebError("No XML tags found in document");
}

void Document::scan(char* text, int length, const ScanSink& sink) {
  const int len = checkedLength(text, length);
  int offset = 0, top = 0;
  bool any = false;
  while (offset < len && memchr(text + offset, '<', len - offset)) {
    const Tag::Sink children = [&](const Tag& parent, const Tag& child) {
      sink(top, parent, &child);
    };
    Tag tag(text + offset, text + len, 0, &children);
    offset += tag.getTagLen();
    sink(top++, tag, nullptr);
    any = true;
  }
  if (!any) throw NebError("No XML tags found in document");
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
