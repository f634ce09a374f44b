// Fuzzes what a client controls in the session: the Cookie header (or query
// string) read for the session servers, and the JVMIDs in it.
#include <cstdint>
#include <string>

#include "bridge_config.h"
#include "load_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the server hands over NUL-terminated texts
  ServerEntry servers[2] = {};
  int n = cookie2Servers(text.c_str(), servers, 2);
  if (n < 0 || n > 2) __builtin_trap();
  for (const ServerEntry& s : servers)
    if (s.host[TW_HOST_SIZE - 1] != '\0' && s.host[0] != '\0') __builtin_trap();
  ServerEntry one{};
  parseJVMID(text.c_str(), &one);
  return 0;
}
