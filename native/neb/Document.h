// A parsed markup text: the ordered top-level elements of a package
// description or content index, and the writer that saves them.
#ifndef NEB_DOCUMENT_H
#define NEB_DOCUMENT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tag.h"

class Document {
 public:
  // Parses every top-level element of text[0 .. length-1] (the parser stops
  // early at a NUL). Element names are upper-cased in place. Throws
  // NebError("No XML tags found in document") when there is none, and the
  // parser's messages on malformed input.
  Document(char* text, int length);
  // Parses text as the constructor does (and throws as it does), but keeps
  // no element: each child of a top-level element goes to `sink` as soon as
  // it is parsed, and is then dropped; after each top-level element the
  // sink gets it again (without its children) and a null child. `top`
  // counts the top-level elements from 0. Only one child is in memory at a
  // time.
  using ScanSink = std::function<void(int top, const Tag& parent, const Tag* child)>;
  static void scan(char* text, int length, const ScanSink& sink);
  // An empty document, for building one in code.
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int getNumTags() const { return static_cast<int>(tags.size()); }
  // The i-th top-level element; NULL when out of range.
  Tag* getTag(int i) const;
  // The first top-level element with exactly this (upper-case) name.
  Tag* getSubTag(const char* name) const;
  // Appends a top-level element; takes ownership.
  void addTag(Tag* tag);

  // Writes every top-level element except comments.
  void save(FILE* file) const;
  // The same text appended to *out.
  void save(std::string* out) const;

 private:
  std::vector<std::unique_ptr<Tag>> tags;
};

#endif  // NEB_DOCUMENT_H
