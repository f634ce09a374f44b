// The isapibridge.ini reader: "key=value" lines, "#" comments, white space
// trimmed at both ends, lines under three characters ignored, a later key
// replacing an earlier one.
#ifndef TW_ISAPI_PROPS_H
#define TW_ISAPI_PROPS_H

#include <map>
#include <string>
#include <vector>

namespace isapiprops {

// Longest line accepted, line end excluded.
constexpr size_t kMaxLine = 2045;

using Props = std::map<std::string, std::string>;

// Parses file text. A line longer than kMaxLine is skipped alone; when
// `skipped` is given it gets one "Prop file entry too long" notice (with
// the line's number) per such line. Never false today; *err is for what
// may fail in future.
bool parse(const std::string& text, Props* out, std::string* err,
           std::vector<std::string>* skipped = nullptr);

// Loads a file; false with *err "Cannot open properties file: PATH" or
// "File Read Error".
bool load(const std::string& path, Props* out, std::string* err,
          std::vector<std::string>* skipped = nullptr);

}  // namespace isapiprops

#endif  // TW_ISAPI_PROPS_H
