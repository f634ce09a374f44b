// isapibridge.ini reader (see props.h).
#include "props.h"

#include <cstdio>

namespace isapiprops {

static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the text line by line and drops a trailing carriage return from each line. A line longer
// than kMaxLine is reported in *skipped with its 1-based number and left out. A '#' only in the
// first column marks a comment, and the rest is trimmed of whitespace. The key is the text before
// the first '=' and the value is everything after it, untrimmed, so "a = b" gives key "a " and
// value " b". A later duplicate key replaces the earlier one.
bool parse(const std::string& text, Props* out, std::string* /*err*/,
           std::vector<std::string>* skipped) {
  out->clear();
  size_t pos = 0;
  int number = 0;
  while (pos < text.size()) {
    ++number;
    size_t eol = text.find('\n', pos);
    size_t end = eol == std::string::npos ? text.size() : eol;
    std::string line = text.substr(pos, end - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) {
      if (skipped != nullptr)
        skipped->push_back("Prop file entry too long: line " + std::to_string(number) + " (over " +
                           std::to_string(kMaxLine) + " characters) is skipped");
      continue;
    }
    if (!line.empty() && line[0] == '#') continue;
    size_t b = 0, e = line.size();
    while (b < e && isSpace(line[b])) ++b;
    while (e > b && isSpace(line[e - 1])) --e;
    line = line.substr(b, e - b);
    // "a=b", three characters, is the shortest line that can hold a key and a value.
    if (line.size() < 3) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    (*out)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

bool load(const std::string& path, Props* out, std::string* err,
          std::vector<std::string>* skipped) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *err = "Cannot open properties file: " + path;
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    // Reading stops once more than 1 MiB has been gathered; the size test below then turns that
    // into a read error.
    if (text.size() > (1u << 20)) break;  // no configuration is this large
  }
  bool readErr = std::ferror(f) != 0 || text.size() > (1u << 20);
  std::fclose(f);
  if (readErr) {
    *err = "File Read Error";
    return false;
  }
  return parse(text, out, err, skipped);
}

}  // namespace isapiprops
