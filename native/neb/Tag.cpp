// The markup element parser and writer. The scans are bounded by the given
// length and by the first NUL, whichever comes first, so text that is not
// NUL-terminated is safe to hand in.
#include "Tag.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "debug.h"

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipWhite(const char* p, const char* end) {
  while (p < end && isWhite(*p)) ++p;
  return p;
}

// memchr is bounded by end; nullptr when c does not occur.
const char* findChar(const char* p, const char* end, char c) {
  const void* hit = memchr(p, c, end - p);
  return hit ? static_cast<const char*>(hit) : nullptr;
}

// The end of the text as the parser sees it: `length` characters or the
// first NUL, whichever comes first.
char* effectiveEnd(char* text, int length) {
  // A length of zero or less gives an empty text; parse then finds no '>' and throws.
  if (length <= 0) return text;
  return text + strnlen(text, static_cast<size_t>(length));
}

// Callers pass their own __LINE__, so the reported line is a place in the parser, not a line of
// the markup.
[[noreturn]] void noEndTag(const char* name, int line) {
  throw NebError(util_sprintf("No end tag found for start tag '%s' line %d", name, line));
}

// push_back's bad_alloc is turned into NebError.
template <typename T>
void append(std::vector<T>& v, T item) {
  try {
    v.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    throw NebError("allocation failure");
  }
}

}  // namespace

// Zero-filled and at least one byte long, so n <= 0 still yields an empty string.
char* newChar(int n) {
  try {
    return new char[n > 0 ? n : 1]();
  } catch (const std::bad_alloc&) {
    throw NebError("memory allocation failure");
  }
}

char** newCharChar(int n) {
  try {
    return new char*[n > 0 ? n : 1]();
  } catch (const std::bad_alloc&) {
    throw NebError("memory allocation failure");
  }
}

// Copies at most n characters, stopping at a NUL; getString("abc", 2) gives "ab".
char* getString(const char* s, int n) {
  if (n < 0) n = 0;
  size_t len = strnlen(s, static_cast<size_t>(n));
  char* out = newChar(static_cast<int>(len) + 1);
  memcpy(out, s, len);
  return out;
}

// One leading quote is skipped, and the copy stops at the next quote or '>': "\"x\">" gives "x".
char* unquote(const char* s) {
  if (*s == '"') ++s;
  size_t len = strcspn(s, "\">");
  return getString(s, static_cast<int>(len));
}

// The copy stops at the first ch, a NUL or max characters: upto("a=b", '=', 10) gives "a".
char* upto(const char* s, int ch, int max) {
  if (max < 0) max = 0;
  size_t len = strnlen(s, static_cast<size_t>(max));
  const void* hit = memchr(s, ch, len);
  if (hit) len = static_cast<const char*>(hit) - s;
  return getString(s, static_cast<int>(len));
}

Tag::Tag(char* text, int length) { tagLen = parse(text, length); }

Tag::Tag(char* text, char* end, int depth, const Sink* sink) : depth_(depth) {
  // The depth bound keeps the recursion of nested elements from growing without limit.
  if (depth_ > NEB_TAG_MAX_DEPTH) throw NebError("markup nested too deeply");
  tagLen = parseUpTo(text, end, sink);
}

// A block holding only the name, with no pairs.
Tag::Tag(const char* name) { setStrings({{name, strlen(name)}}); }

Tag::~Tag() = default;

int Tag::parse(char* text, int length) { return parseUpTo(text, effectiveEnd(text, length)); }

int Tag::parseUpTo(char* text, char* const end, const Sink* sink) {
  char* const start = text;

  // The first '>' in the remaining text ends the start tag; without one, nothing can be parsed.
  char* gt = const_cast<char*>(findChar(start, end, '>'));
  if (!gt) throw NebError("no end tag '>' found");

  char* p = const_cast<char*>(skipWhite(start, end));
  if (p < end && *p == '<') ++p;
  p = const_cast<char*>(skipWhite(p, end));

  // The name ends at white space, '>' or '/'; it never runs past gt.
  char* nameStart = p;
  while (p < end && !isWhite(*p) && *p != '>' && *p != '/') {
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    ++p;
  }
  const size_t nameLen = p - nameStart;
  setStrings({{nameStart, nameLen}});
  // setStrings copies the name into a new block, and each later setStrings replaces that block, so
  // `name` must be fetched again after attributes are stored.
  const char* name = getTagName();  // moves when attributes are stored

  // A comment ends at its first '>'; nothing inside it is looked at.
  if (strncmp(name, "!--", 3) == 0) return static_cast<int>(gt - start + 1);

  p = const_cast<char*>(skipWhite(p, end));
  // "<BR/>" or "<BR />": an empty element ending at its '>'.
  if (p < end && *p == '/') return static_cast<int>(gt - start + 1);

  if (p < end && *p != '>') {
    parseNameValuePairs(p, static_cast<int>(gt - p));
    name = getTagName();
    // A '/' just before '>' after attributes, as in <A X="1"/>, makes the element empty.
    if (gt[-1] == '/') return static_cast<int>(gt - start + 1);
    p = gt + 1;
  } else {
    p = gt + 1;
    if (p >= end) noEndTag(name, __LINE__);
  }

  // A processing instruction has no content and no end tag.
  if (name[0] == '?') return static_cast<int>(gt - start + 1);

  for (;;) {
    p = const_cast<char*>(skipWhite(p, end));
    if (p >= end) noEndTag(name, __LINE__);

    if (*p != '<') {
      const char* lt = findChar(p, end, '<');
      char* runEnd = lt ? const_cast<char*>(lt) : end;
      // Runs of one character are not kept.
      if (runEnd - p >= 2) addText(p, static_cast<int>(runEnd - p - 1));
      p = runEnd;
      continue;
    }

    ++p;  // past '<'
    if (p >= end) noEndTag(name, __LINE__);

    // The end tag is compared without case against the uppercased name, over nameLen characters
    // only, and then only white space may come before '>'. For name "A", "</AB>" passes the
    // comparison but then meets 'B' and throws the ParseError.
    if (*p == '/') {
      ++p;
      for (size_t i = 0; i < nameLen; ++i) {
        if (p + i >= end ||
            toupper(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(name[i])) {
          // Quote the end tag up to and including the differing character.
          std::string seen(p, std::min<size_t>(i + 1, end - p));
          throw NebError(
              util_sprintf("endTag '%s' does not match beginTag '%s'", seen.c_str(), name));
        }
      }
      p = const_cast<char*>(skipWhite(p + nameLen, end));
      if (p >= end || *p != '>') throw NebError("ParseError: EndTag != BeginTag");
      return static_cast<int>(p - start + 1);
    }

    // The child parses from just after '<'. The unique_ptr frees it once a sink has seen it, and
    // also when a later step throws.
    std::unique_ptr<Tag> child(new Tag(p, end, depth_ + 1));
    int advance = child->getTagLen();
    if (sink)
      (*sink)(*this, *child);
    else
      addSubTag(child.release());
    p += advance;
    if (p < end && *p == '>') ++p;
  }
}

int Tag::parseNameValuePairs(char* text, int length) {
  const char* p = text;
  // A length of zero or less gives an empty range.
  const char* const end = text + (length > 0 ? length : 0);
  // Collected first and stored at once: the block is built one time.
  std::vector<Span> all = strings();
  const size_t before = all.size();
  for (;;) {
    p = skipWhite(p, end);
    if (p >= end || *p == '>' || *p == '/') break;
    // The name runs from here to '=', white space included: A ="1" gives the name "A ", which
    // getValue("A") does not match.
    const char* eq = findChar(p, end, '=');
    if (!eq) break;
    // Anything between '=' and the first quote is passed over, so an
    // unquoted value is never taken; the next quoted one is.
    const char* open = findChar(eq + 1, end, '"');
    if (!open) break;
    const char* valStart = open + 1;
    const char* valEnd = valStart;
    while (valEnd < end && *valEnd != '"' && *valEnd != '>') ++valEnd;
    // Like getString: a name or value ends at a NUL.
    try {
      all.push_back({p, strnlen(p, eq - p)});
      all.push_back({valStart, strnlen(valStart, valEnd - valStart)});
    } catch (const std::bad_alloc&) {
      throw NebError("allocation failure");
    }
    // When the value reached end, p goes past end; skipWhite then returns p unchanged and the loop
    // stops.
    p = valEnd + 1;
  }
  if (all.size() != before) setStrings(all);
  return length;
}

uint32_t Tag::count() const {
  uint32_t n = 0;
  // The block starts with the number of pairs; memcpy reads it without needing alignment.
  if (block_) memcpy(&n, block_.get(), sizeof n);
  return n;
}

// After the count comes a table of offsets: entry 0 is the name, 2i+1 the name of pair i and 2i+2
// its value. k is not checked, so callers keep it within 2 * count. Without a block, a shared
// empty string is returned.
char* Tag::string(uint32_t k) const {
  static char none[1];
  if (!block_) return none;
  uint32_t off;
  memcpy(&off, block_.get() + sizeof(uint32_t) * (1 + k), sizeof off);
  return block_.get() + off;
}

std::vector<Tag::Span> Tag::strings() const {
  std::vector<Span> all;
  if (!block_) return all;
  const uint32_t n = 2 * count() + 1;
  try {
    all.reserve(n);
  } catch (const std::bad_alloc&) {
    throw NebError("allocation failure");
  }
  for (uint32_t k = 0; k < n; ++k) all.push_back({string(k), strlen(string(k))});
  return all;
}

// For name "A" and the pair X="1", the header is 4 * (1 + 3) = 16 bytes and the strings "A", "X"
// and "1" follow at offsets 16, 18 and 20, for 22 bytes in all.
void Tag::setStrings(const std::vector<Span>& all) {
  size_t size = sizeof(uint32_t) * (1 + all.size());
  for (const Span& s : all) size += s.n + 1;
  // Offsets are stored as 32-bit values, so a larger block cannot be addressed.
  if (size > UINT32_MAX) throw NebError("allocation failure");
  char* block = newChar(static_cast<int>(std::min<size_t>(size, INT32_MAX)));
  if (size > INT32_MAX) {
    delete[] block;
    throw NebError("allocation failure");
  }
  // `all` starts with the name, so it is never empty and the count is the number of pairs after
  // it.
  const uint32_t n = static_cast<uint32_t>((all.size() - 1) / 2);
  memcpy(block, &n, sizeof n);
  uint32_t off = static_cast<uint32_t>(sizeof(uint32_t) * (1 + all.size()));
  for (size_t k = 0; k < all.size(); ++k) {
    memcpy(block + sizeof(uint32_t) * (1 + k), &off, sizeof off);
    memcpy(block + off, all[k].p, all[k].n);  // newChar zeroed the NUL
    off += static_cast<uint32_t>(all[k].n + 1);
  }
  block_.reset(block);
}

char* Tag::getValueName(int i) const {
  if (i < 0 || i >= getNumValues()) return nullptr;
  return string(2 * static_cast<uint32_t>(i) + 1);
}

char* Tag::getValue(int i) const {
  if (i < 0 || i >= getNumValues()) return nullptr;
  return string(2 * static_cast<uint32_t>(i) + 2);
}

char* Tag::getValue(const char* name) const {
  const uint32_t n = count();
  for (uint32_t i = 0; i < n; ++i)
    if (strcasecmp(string(2 * i + 1), name) == 0) return string(2 * i + 2);
  return nullptr;
}

Tag* Tag::getTag(int i) const {
  if (i < 0 || i >= getNumTags()) return nullptr;
  return tags[i].get();
}

Tag* Tag::getSubTag(const char* name) const {
  // strcmp is case-sensitive and parsed names are uppercased, so callers pass uppercase names such
  // as "SOFTPKG".
  for (const auto& t : tags)
    if (strcmp(t->getTagName(), name) == 0) return t.get();
  return nullptr;
}

void Tag::addNameValue(char* name, char* value) {
  Str n(name), v(value);
  std::vector<Span> all = strings();
  // A tag without a block gets an empty name, so the pair still lands at slots 1 and 2.
  if (all.empty()) all.push_back({"", 0});  // no name yet
  try {
    all.push_back({n.get(), strlen(n.get())});
    all.push_back({v.get(), strlen(v.get())});
  } catch (const std::bad_alloc&) {
    throw NebError("allocation failure");
  }
  setStrings(all);
}

// The tag takes ownership of the child.
void Tag::addSubTag(Tag* tag) { append(tags, std::unique_ptr<Tag>(tag)); }

// `last` is an index, and trailing white space is trimmed from it. A second run is joined to the
// text with one space: "ab  " and then "cd" give "ab cd".
void Tag::addText(const char* text, int last) {
  while (last > 0 && isWhite(text[last])) --last;
  if (last < 0) last = 0;
  const int n = static_cast<int>(strnlen(text, static_cast<size_t>(last) + 1));
  if (!tagText) {
    tagText.reset(getString(text, n));
    return;
  }
  const size_t old = strlen(tagText.get());
  char* joined = newChar(static_cast<int>(old) + 1 + n + 1);
  memcpy(joined, tagText.get(), old);
  joined[old] = ' ';
  memcpy(joined + old + 1, text, n);
  tagText.reset(joined);
}

void Tag::save(FILE* file, int indent) const {
  std::string text;
  // The whole element is built in memory first and written with one fwrite.
  save(&text, indent);
  fwrite(text.data(), 1, text.size(), file);
}

void Tag::save(std::string* out, int indent) const {
  save(out, indent, [](std::string&) { return true; });
}

// After each child's output drain is called with the text so far; a false result from it, or from
// a nested save, stops the writing at once, and no end tags are written after that point.
bool Tag::save(std::string* out, int indent, const Drain& drain) const {
  // The indent is clamped to 0..255 spaces.
  const std::string pad(static_cast<size_t>(std::clamp(indent, 0, 255)), ' ');
  const char* name = getTagName();
  *out += pad;
  *out += '<';
  *out += name;
  const uint32_t n = count();
  for (uint32_t i = 0; i < n; ++i) {
    *out += ' ';
    *out += string(2 * i + 1);
    *out += "=\"";
    *out += string(2 * i + 2);
    *out += '"';
  }
  if (tags.empty() && !tagText) {
    *out += name[0] == '?' ? "?>\n" : name[0] == '!' ? ">\n" : "/>\n";
    return true;
  }
  *out += ">\n";
  // The text goes on a line of its own, indented two more spaces than the tag.
  if (tagText) *out += pad + "  " + tagText.get() + "\n";
  for (const auto& t : tags)
    if (!t->save(out, indent + 2, drain) || !drain(*out)) return false;
  *out += pad + "</" + name + ">\n";
  return true;
}
