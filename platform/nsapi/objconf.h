// Reader of the obj.conf subset the bridge's users write: Init directives
// (load-modules, document-root, the plug-in's own init function) and
// <Object ppath="..."> blocks of Service directives with their parameters.
#ifndef TW_NSAPI_OBJCONF_H
#define TW_NSAPI_OBJCONF_H

#include <string>
#include <utility>
#include <vector>

namespace objconf {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Directive {
  std::string kind;  // "Init", "Service", "NameTrans", ...
  Params params;     // in the order written; "fn" among them
  int line = 0;
  const std::string* find(const char* name) const;
};

struct Object {
  std::string ppath;  // empty for a named object
  std::string name;
  std::vector<Directive> directives;
};

struct Config {
  std::vector<Directive> inits;
  std::vector<Object> objects;
};

// Longest accepted line and file.
constexpr size_t kMaxLine = 16384;
constexpr size_t kMaxText = 1 << 20;

// Parses the text; false with *err ("line N: what") on a malformed file.
bool parse(const std::string& text, Config* out, std::string* err);

// Whether a ppath pattern matches a URI: "prefix*" matches by prefix, any
// other pattern only the same text.
bool ppathMatches(const std::string& pattern, const std::string& uri);

}  // namespace objconf

#endif  // TW_NSAPI_OBJCONF_H
