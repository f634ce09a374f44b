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

const char* findChar(const char* p, const char* end, char c) {
  const void* hit = memchr(p, c, end - p);
  return hit ? static_cast<const char*>(hit) : nullptr;
}

// The end of the text as the parser sees it: `length` characters or the
// first NUL, whichever comes first.
char* effectiveEnd(char* text, int length) {
  if (length <= 0) return text;
  return text + strnlen(text, static_cast<size_t>(length));
}

[[noreturn]] void noEndTag(const char* name, int line) {
  throw NebError(util_sprintf("No end tag found for start tag '%s' line %d", name, line));
}

template <typename T>
void append(std::vector<T>& v, T item) {
  try {
    v.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    throw NebError("allocation failure");
  }
}

}  // namespace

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

char* getString(const char* s, int n) {
  if (n < 0) n = 0;
  size_t len = strnlen(s, static_cast<size_t>(n));
  char* out = newChar(static_cast<int>(len) + 1);
  memcpy(out, s, len);
  return out;
}

char* unquote(const char* s) {
  if (*s == '"') ++s;
  size_t len = strcspn(s, "\">");
  return getString(s, static_cast<int>(len));
}

char* upto(const char* s, int ch, int max) {
  if (max < 0) max = 0;
  size_t len = strnlen(s, static_cast<size_t>(max));
  const void* hit = memchr(s, ch, len);
  if (hit) len = static_cast<const char*>(hit) - s;
  return getString(s, static_cast<int>(len));
}

Tag::Tag(char* text, int length) { tagLen = parse(text, length); }

Tag::Tag(char* text, char* end, int depth) : depth_(depth) {
  if (depth_ > NEB_TAG_MAX_DEPTH) throw NebError("markup nested too deeply");
  tagLen = parseUpTo(text, end);
}

Tag::Tag(const char* name) : tagName(getString(name, static_cast<int>(strlen(name)))) {}

Tag::~Tag() = default;

int Tag::parse(char* text, int length) { return parseUpTo(text, effectiveEnd(text, length)); }

int Tag::parseUpTo(char* text, char* const end) {
  char* const start = text;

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
  tagName.reset(getString(nameStart, static_cast<int>(p - nameStart)));
  const char* name = tagName.get();
  const size_t nameLen = p - nameStart;

  // A comment ends at its first '>'; nothing inside it is looked at.
  if (strncmp(name, "!--", 3) == 0) return static_cast<int>(gt - start + 1);

  p = const_cast<char*>(skipWhite(p, end));
  if (p < end && *p == '/') return static_cast<int>(gt - start + 1);

  if (p < end && *p != '>') {
    parseNameValuePairs(p, static_cast<int>(gt - p));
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

    std::unique_ptr<Tag> child(new Tag(p, end, depth_ + 1));
    int advance = child->getTagLen();
    addSubTag(child.release());
    p += advance;
    if (p < end && *p == '>') ++p;
  }
}

int Tag::parseNameValuePairs(char* text, int length) {
  const char* p = text;
  const char* const end = text + (length > 0 ? length : 0);
  for (;;) {
    p = skipWhite(p, end);
    if (p >= end || *p == '>' || *p == '/') break;
    const char* eq = findChar(p, end, '=');
    if (!eq) break;
    // Anything between '=' and the first quote is passed over, so an
    // unquoted value is never taken; the next quoted one is.
    const char* open = findChar(eq + 1, end, '"');
    if (!open) break;
    const char* valStart = open + 1;
    const char* valEnd = valStart;
    while (valEnd < end && *valEnd != '"' && *valEnd != '>') ++valEnd;
    Str n(getString(p, static_cast<int>(eq - p)));
    Str v(getString(valStart, static_cast<int>(valEnd - valStart)));
    addNameValue(n.release(), v.release());
    p = valEnd + 1;
  }
  return length;
}

char* Tag::getValueName(int i) const {
  if (i < 0 || i >= getNumValues()) return nullptr;
  return names[i].get();
}

char* Tag::getValue(int i) const {
  if (i < 0 || i >= getNumValues()) return nullptr;
  return values[i].get();
}

char* Tag::getValue(const char* name) const {
  for (size_t i = 0; i < names.size(); ++i)
    if (strcasecmp(names[i].get(), name) == 0) return values[i].get();
  return nullptr;
}

Tag* Tag::getTag(int i) const {
  if (i < 0 || i >= getNumTags()) return nullptr;
  return tags[i].get();
}

Tag* Tag::getSubTag(const char* name) const {
  for (const auto& t : tags)
    if (strcmp(t->getTagName(), name) == 0) return t.get();
  return nullptr;
}

void Tag::addNameValue(char* name, char* value) {
  Str n(name), v(value);
  // Reserve both first so the two arrays always stay parallel.
  try {
    // Grow geometrically: reserving one more slot each time reallocated
    // both arrays for every attribute.
    if (names.size() == names.capacity()) names.reserve(names.empty() ? 4 : 2 * names.size());
    if (values.size() == values.capacity()) values.reserve(values.empty() ? 4 : 2 * values.size());
  } catch (const std::bad_alloc&) {
    throw NebError("allocation failure");
  }
  names.push_back(std::move(n));
  values.push_back(std::move(v));
}

void Tag::addSubTag(Tag* tag) { append(tags, std::unique_ptr<Tag>(tag)); }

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
  save(&text, indent);
  fwrite(text.data(), 1, text.size(), file);
}

void Tag::save(std::string* out, int indent) const {
  const std::string pad(static_cast<size_t>(std::clamp(indent, 0, 255)), ' ');
  const char* name = tagName.get();
  *out += pad + "<" + name;
  for (size_t i = 0; i < names.size(); ++i)
    *out += std::string(" ") + names[i].get() + "=\"" + values[i].get() + "\"";
  if (tags.empty() && !tagText) {
    *out += name[0] == '?' ? "?>\n" : name[0] == '!' ? ">\n" : "/>\n";
    return;
  }
  *out += ">\n";
  if (tagText) *out += pad + "  " + tagText.get() + "\n";
  for (const auto& t : tags) t->save(out, indent + 2);
  *out += pad + "</" + name + ">\n";
}
