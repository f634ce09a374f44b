// One element of the launcher's markup (package descriptions and content
// indexes): a small parser for the subset of XML those documents use, the
// accessors the launcher walks the tree with, and the writer that saves it.
#ifndef NEB_TAG_H
#define NEB_TAG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// String helpers of the markup code. All returned strings are allocated
// with new[] and owned by the caller (delete[]).
// newChar/newCharChar: zeroed arrays; throw NebError("memory allocation
// failure") when memory is short.
char* newChar(int n);
char** newCharChar(int n);
// A new string of the first n characters of s (fewer if s ends sooner).
char* getString(const char* s, int n);
// The text of a quoted value: after an opening '"' (if present) up to the
// next '"', '>' or the end of s.
char* unquote(const char* s);
// The characters of s before the first ch (or its end), at most max of them.
char* upto(const char* s, int ch, int max);

class Tag {
 public:
  // Parses one element from text. Only the first `length` characters, and
  // none past a NUL, are ever looked at. The parser upper-cases the element
  // name in place, so text must be writable. Throws NebError on malformed
  // input; nothing is leaked.
  Tag(char* text, int length);
  // An empty element named `name` (kept as given), for building trees.
  explicit Tag(const char* name);
  ~Tag();
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;

  // The parser behind the constructor; returns the number of characters the
  // element took (leading white space and '<' included).
  int parse(char* text, int length);
  // Reads the attributes of a start tag from text[0 .. length-1]; returns
  // length.
  int parseNameValuePairs(char* text, int length);

  int getTagLen() const { return tagLen; }
  char* getTagName() const { return string(0); }
  int getNumValues() const { return static_cast<int>(count()); }
  int getNumTags() const { return static_cast<int>(tags.size()); }
  // The character content, or NULL when the element has none.
  char* getText() const { return tagText.get(); }

  // The i-th attribute's name or value; NULL when i is out of range.
  char* getValueName(int i) const;
  char* getValue(int i) const;
  // The value of the first attribute named `name`, ignoring case; else NULL.
  char* getValue(const char* name) const;
  // The i-th child; NULL when out of range.
  Tag* getTag(int i) const;
  // The first direct child whose (upper-case) name equals name exactly.
  Tag* getSubTag(const char* name) const;

  // Appends an attribute; takes ownership of both new[] strings (their text
  // is copied into the element's own storage and they are deleted).
  void addNameValue(char* name, char* value);
  // Appends a child; takes ownership.
  void addSubTag(Tag* tag);
  // Adds text[0] .. text[last], trailing white space dropped, as content;
  // a second piece is joined to the first with one space.
  void addText(const char* text, int last);

  // Writes the element, one element per line, indented by min(indent, 255)
  // spaces and two more per level.
  void save(FILE* file, int indent) const;
  // The same text appended to *out.
  void save(std::string* out, int indent) const;
  // The same, but after each child is written `drain` gets *out and may
  // take the text away (clearing it); when it returns false, saving stops
  // and false is returned. Large trees are written without ever being
  // whole in memory.
  using Drain = std::function<bool(std::string& out)>;
  bool save(std::string* out, int indent, const Drain& drain) const;

 private:
  struct ArrayDelete {
    void operator()(char* p) const { delete[] p; }
  };
  using Str = std::unique_ptr<char, ArrayDelete>;
  // A piece of text: start and length.
  struct Span {
    const char* p;
    size_t n;
  };

  // A child or top-level element: parses from text up to end, the
  // already bounded end of the enclosing text, so the rest of the text is
  // not measured again for every element (which made large documents
  // quadratic to parse).
  friend class Document;
  // With a sink, each child is handed to it as soon as it is parsed and then
  // dropped instead of kept (Document::scan).
  using Sink = std::function<void(const Tag& parent, const Tag& child)>;
  Tag(char* text, char* end, int depth, const Sink* sink = nullptr);
  int parseUpTo(char* text, char* end, const Sink* sink = nullptr);

  // The element's name and attributes live in one block: a count n, then
  // 2n + 1 offsets into the block (of the name, then of each attribute's
  // name and value), then the NUL-terminated texts. A content index holds
  // one element per file, so one allocation per element instead of one per
  // text (and two arrays) is what bounds the memory of a large index.
  uint32_t count() const;
  // Text k of the block: 0 the name, 2i + 1 and 2i + 2 attribute i's name
  // and value.
  char* string(uint32_t k) const;
  // Replaces the block by the name and attributes in `all` (name first).
  void setStrings(const std::vector<Span>& all);
  // The name and attributes as spans, for adding to them.
  std::vector<Span> strings() const;

  int tagLen = 0;
  int depth_ = 0;  // nesting level, bounds the parser's recursion
  Str block_;
  std::vector<std::unique_ptr<Tag>> tags;
  Str tagText;
};

// Deepest element nesting the parser accepts; deeper input is refused with
// "markup nested too deeply" instead of exhausting the stack.
constexpr int NEB_TAG_MAX_DEPTH = 1000;
// Most elements a document may hold: far above any package description or
// content index (a million files), and low enough that a hostile document
// cannot make the parser take gigabytes. A document with more is refused,
// with "document holds more than %d elements", before any element is built.
constexpr int NEB_DOC_MAX_ELEMENTS = 3000000;

#endif  // NEB_TAG_H
