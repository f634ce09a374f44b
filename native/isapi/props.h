// The isapibridge.ini reader: "key=value" lines, "#" comments, white space
// trimmed at both ends, lines under three characters ignored, a later key
// replacing an earlier one.
#ifndef TW_ISAPI_PROPS_H
#define TW_ISAPI_PROPS_H

#include <map>
#include <string>

namespace isapiprops {

// Longest line accepted, line end excluded.
constexpr size_t kMaxLine = 2045;

using Props = std::map<std::string, std::string>;

// Parses file text. False with *err "Prop file entry too long" on a longer
// line.
bool parse(const std::string& text, Props* out, std::string* err);

// Loads a file; false with *err "Cannot open properties file: PATH", "File
// Read Error" or the parse error.
bool load(const std::string& path, Props* out, std::string* err);

}  // namespace isapiprops

#endif  // TW_ISAPI_PROPS_H
