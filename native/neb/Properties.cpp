// Ordered name = value settings and the properties file format.
#include "Properties.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug.h"
#include "util.h"

namespace {

// The slot array starts with ten empty slots; getCount counts only the filled slots at its front.
constexpr int kInitialCapacity = 10;
// One line read takes at most kLineBuf - 1 characters; longer entries than
// kMaxLine (line end included) are refused rather than split.
constexpr int kLineBuf = 2048;
// fgets hands over at most 2047 characters, so a longer line arrives as a 2047-character piece,
// which is over this limit and throws; no line is ever split into two entries.
constexpr size_t kMaxLine = 2045;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Builds "name=value" in one array of n + v + 2 bytes; copying v + 1 bytes brings the value's NUL
// along. For example, "a" and "bc" give the five bytes "a=bc\0".
std::unique_ptr<char[]> makeEntry(const char* name, const char* value) {
  size_t n = strlen(name), v = strlen(value);
  std::unique_ptr<char[]> e(new char[n + v + 2]);
  memcpy(e.get(), name, n);
  e[n] = '=';
  memcpy(e.get() + n + 1, value, v + 1);
  return e;
}

// Closes a stream on every path out of parse(path).
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

// The zero-filled allocation already holds the terminator, so only the n characters are copied.
char* StrDup(const char* s) {
  size_t n = strlen(s);
  char* d = new char[n + 1]();
  memcpy(d, s, n);
  return d;
}

Properties::Properties() : props(kInitialCapacity) {}

Properties::Properties(const char* path) : Properties() { parse(path); }

Properties::Properties(char* text, int /*length*/) : Properties() { parseBytes(text); }

Properties::~Properties() = default;

// The scan stops at the first empty slot. A match needs the whole name followed at once by '=':
// for name "a" and entry "ab=1" the first character agrees but e[1] is 'b', so there is no match.
int Properties::find(const char* name) const {
  size_t n = strlen(name);
  for (size_t i = 0; i < props.size() && props[i]; ++i) {
    const char* e = props[i].get();
    if (strncmp(e, name, n) == 0 && e[n] == '=') return static_cast<int>(i);
  }
  return -1;
}

// The old entry is freed on replacement, so a pointer that getProp returned for it no longer
// holds.
void Properties::addProp(const char* name, const char* value) {
  std::unique_ptr<char[]> entry = makeEntry(name, value);
  int at = find(name);
  if (at >= 0) {
    props[at] = std::move(entry);
    return;
  }
  // Slots fill from the front and are never removed, so count is the first empty index; when it
  // equals the size the array is full, and doubling adds empty slots at the back.
  size_t count = static_cast<size_t>(getCount());
  if (count == props.size()) props.resize(props.size() * 2);
  props[count] = std::move(entry);
}

char* Properties::getProp(const char* name) {
  int at = find(name);
  return at < 0 ? nullptr : props[at].get() + strlen(name) + 1;
}

const char* Properties::getProp(const char* name, const char* fallback) {
  const char* v = getProp(name);
  return v ? v : fallback;
}

char* Properties::getProp(int index) {
  // An index inside the capacity but past the count lands on an empty slot and gives nullptr.
  if (index < 0 || index >= getCapacity()) return nullptr;
  return props[index].get();
}

int Properties::getInt(const char* name, int fallback) {
  const char* v = getProp(name);
  // atoi gives 0 for text that is not a number.
  return v ? atoi(v) : fallback;
}

int Properties::getCount() const {
  int n = 0;
  while (n < getCapacity() && props[n]) ++n;
  return n;
}

void Properties::save(FILE* file) {
  for (int i = 0; i < getCount(); ++i) fprintf(file, "%s\n", props[i].get());
}

void Properties::parse(const char* path) {
  char copy[NEB_MAX_PATH];
  util_path_copy(copy, path);
  // FileCloser also closes the stream when parse(FILE*) throws.
  std::unique_ptr<FILE, FileCloser> f(fopen(copy, "rb"));
  if (!f) {
    neb_report_failure2("Cannot open properties file", copy, __LINE__, "Properties");
    throw NebError(std::string("Cannot open properties file: ") + copy);
  }
  parse(f.get());
}

void Properties::parse(FILE* stream) {
  char line[kLineBuf];
  for (;;) {
    if (!fgets(line, sizeof line, stream)) {
      // fgets returns null both at the end and on error; ferror tells the two apart.
      if (ferror(stream)) throw NebError("File Read Error");
      return;
    }
    // A '#' only counts in the very first column.
    if (line[0] == '#') continue;
    size_t len = strlen(line);
    if (len > kMaxLine) throw NebError("Prop file entry too long");
    // The length counts the line end, so "a\n" and "=\n" are skipped, while "a=\n" gives name "a"
    // with an empty value.
    if (len <= 2) continue;
    parseLine(line);
  }
}

// Only white space around the whole line is trimmed; spaces next to '=' stay. " a = b \n" gives
// name "a " and value " b".
void Properties::parseLine(char* line) {
  size_t len = strlen(line);
  while (len > 0 && isWhite(line[len - 1])) line[--len] = '\0';
  char* start = line;
  while (isWhite(*start)) ++start;
  if (strlen(start) <= 1) return;
  char* eq = strchr(start, '=');
  if (!eq) return;
  *eq = '\0';
  // The name ends at the first '=', so the value may hold further '=' characters.
  addProp(start, eq + 1);
}

// Unlike parse(FILE*), leading white space and blank lines are skipped and a '#' after them still
// starts a comment. The value runs to '\r' or '\n' and keeps its trailing spaces.
void Properties::parseBytes(char* text) {
  char* p = text;
  for (;;) {
    while (isWhite(*p)) ++p;
    if (*p == '\0') return;
    if (*p == '#') {
      while (*p && *p != '\r' && *p != '\n') ++p;
      if (*p == '\0') return;
      continue;
    }
    // The search for '=' crosses line ends on purpose: text of a line
    // without '=' becomes the front of the next name.
    char* eq = strchr(p, '=');
    if (!eq) return;
    *eq = '\0';
    char* value = eq + 1;
    char* end = value;
    while (*end && *end != '\r' && *end != '\n') ++end;
    // Whether the text ends here must be read before the line end is overwritten with NUL.
    bool last = *end == '\0';
    *end = '\0';
    addProp(p, value);
    if (last) return;
    // For a CRLF end, the '\n' left behind is skipped as white space on the next round.
    p = end + 1;
  }
}
