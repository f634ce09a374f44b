// obj.conf text of any shape: the reader either accepts it or refuses it
// with a message, within its bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "objconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  objconf::Config cfg;
  std::string err;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!objconf::parse(text, &cfg, &err) && err.empty()) __builtin_trap();
  for (const auto& o : cfg.objects) objconf::ppathMatches(o.ppath, text);
  return 0;
}
