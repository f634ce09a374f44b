// isapibridge.ini text of any shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "props.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  isapiprops::Props p;
  std::string err;
  if (isapiprops::parse(std::string(reinterpret_cast<const char*>(data), size), &p, &err)) {
    for (const auto& kv : p)
      if (kv.first.empty() || kv.first.size() + kv.second.size() + 1 > isapiprops::kMaxLine)
        __builtin_trap();
  } else if (err != "Prop file entry too long") {
    __builtin_trap();
  }
  return 0;
}
