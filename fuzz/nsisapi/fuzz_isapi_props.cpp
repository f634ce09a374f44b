// isapibridge.ini text of any shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "props.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  isapiprops::Props p;
  std::string err;
  std::vector<std::string> skipped;
  if (isapiprops::parse(std::string(reinterpret_cast<const char*>(data), size), &p, &err,
                        &skipped)) {
    // A key is the text before a line's first "=" (it may be empty); nothing
    // crosses a line end or exceeds the line limit.
    for (const auto& kv : p)
      if (kv.first.find('=') != std::string::npos || kv.first.find('\n') != std::string::npos ||
          kv.second.find('\n') != std::string::npos ||
          kv.first.size() + kv.second.size() + 1 > isapiprops::kMaxLine)
        __builtin_trap();
    for (const std::string& w : skipped)
      if (w.rfind("Prop file entry too long", 0) != 0) __builtin_trap();
  } else {
    __builtin_trap();  // a text always parses; long lines are skipped
  }
  return 0;
}
