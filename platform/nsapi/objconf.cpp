// obj.conf reader (see objconf.h).
#include "objconf.h"

#include <cctype>
#include <cstring>

namespace objconf {

// Returns the first parameter with exactly this name, or null.
const std::string* Directive::find(const char* name) const {
  for (const auto& p : params)
    if (p.first == name) return &p.second;
  return nullptr;
}

// '\r' counts as blank, so lines ending in CRLF trim cleanly.
static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// name=value pairs: value quoted ("...", no escapes) or up to the next blank.
static bool parseParams(const std::string& s, size_t pos, Params* out, std::string* what) {
  // Example: ` fn=x root="/a b"` yields ("fn","x") and ("root","/a b"). An unquoted value runs to
  // the next blank.
  for (;;) {
    while (pos < s.size() && isBlank(s[pos])) ++pos;
    if (pos >= s.size()) return true;
    // The name runs from pos to the next '=', so "a b=c" gives the name "a b", which is rejected
    // below.
    size_t eq = s.find('=', pos);
    if (eq == std::string::npos || eq == pos) {
      *what = "expected name=value";
      return false;
    }
    std::string name = s.substr(pos, eq - pos);
    for (char c : name)
      if (isBlank(c) || c == '"') {
        *what = "bad parameter name";
        return false;
      }
    pos = eq + 1;
    std::string value;
    if (pos < s.size() && s[pos] == '"') {
      size_t close = s.find('"', pos + 1);
      if (close == std::string::npos) {
        *what = "unterminated quote";
        return false;
      }
      value = s.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      // A closing quote must be followed by a blank, the end of the text or '>', so `a="x"y` is
      // refused.
      if (pos < s.size() && !isBlank(s[pos]) && s[pos] != '>') {
        *what = "text after a quoted value";
        return false;
      }
    } else {
      size_t end = pos;
      while (end < s.size() && !isBlank(s[end])) ++end;
      value = s.substr(pos, end - pos);
      pos = end;
    }
    out->emplace_back(name, value);
  }
}

bool parse(const std::string& text, Config* out, std::string* err) {
  *out = Config();
  // The whole text and each line are bounded by limits, and anything larger is refused before it
  // is parsed.
  if (text.size() > kMaxText) {
    *err = "file too large";
    return false;
  }
  Object* current = nullptr;
  size_t pos = 0;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    *err = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  // Lines are split on '\n', and the last line needs no newline.
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (line.size() > kMaxLine) return fail("line too long");
    size_t b = 0;
    while (b < line.size() && isBlank(line[b])) ++b;
    size_t e = line.size();
    while (e > b && isBlank(line[e - 1])) --e;
    line = line.substr(b, e - b);
    // '#' marks a comment only when it is the first character after the leading blanks.
    if (line.empty() || line[0] == '#') continue;
    if (line == "</Object>") {
      if (current == nullptr) return fail("</Object> without <Object>");
      current = nullptr;
      continue;
    }
    // Attributes are parsed after "<Object" with the final '>' removed. Only ppath and name are
    // allowed, and at least one of them must be set.
    if (line.compare(0, 7, "<Object") == 0) {
      if (current != nullptr) return fail("nested <Object>");
      if (line.back() != '>') return fail("<Object> not closed by '>'");
      Params params;
      std::string what;
      if (!parseParams(line.substr(0, line.size() - 1), 7, &params, &what)) return fail(what);
      Object obj;
      for (const auto& p : params) {
        if (p.first == "ppath")
          obj.ppath = p.second;
        else if (p.first == "name")
          obj.name = p.second;
        else
          return fail("unknown <Object> attribute " + p.first);
      }
      if (obj.ppath.empty() && obj.name.empty()) return fail("<Object> without ppath or name");
      out->objects.push_back(obj);
      // This pointer into objects stays valid, because no other object is added while current is
      // set: a nested <Object> fails first.
      current = &out->objects.back();
      continue;
    }
    size_t sp = 0;
    while (sp < line.size() && !isBlank(line[sp])) ++sp;
    Directive d;
    d.kind = line.substr(0, sp);
    d.line = lineNo;
    // Directive kinds must be letters only, such as Init or Service.
    for (char c : d.kind)
      if (!std::isalpha(static_cast<unsigned char>(c))) return fail("bad directive name");
    std::string what;
    if (!parseParams(line, sp, &d.params, &what)) return fail(what);
    // Every directive needs fn, and loadConfig relies on this.
    if (d.find("fn") == nullptr) return fail(d.kind + " without fn");
    if (d.kind == "Init") {
      if (current != nullptr) return fail("Init inside <Object>");
      out->inits.push_back(d);
    } else {
      if (current == nullptr) return fail(d.kind + " outside <Object>");
      current->directives.push_back(d);
    }
  }
  if (current != nullptr) return fail("<Object> not closed");
  return true;
}

bool ppathMatches(const std::string& pattern, const std::string& uri) {
  if (!pattern.empty() && pattern.back() == '*')
    return uri.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == uri;
}

}  // namespace objconf
