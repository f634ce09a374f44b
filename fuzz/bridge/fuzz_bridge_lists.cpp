// Fuzzes the two server-list formats: the configured "host:port,..." list
// and the "JVMID|JVMID" list servers send back.
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge_config.h"

// Resolver giving every name the same address, so parsing never depends on the network.
static bool noDns(const char*, char out[16]) {
  std::strcpy(out, "10.0.0.1");
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tw_set_resolver(noDns);
  std::string text(reinterpret_cast<const char*>(data), size);
  // Cuts the text at the first NUL so the parsers see C text.
  text = text.c_str();
  int count = -1;
  ServerEntry* list = parseServerList(&text[0], &count);
  if (list == nullptr || count < 0) __builtin_trap();
  freeServerList(list, count);
  // The text is rebuilt because parseServerList gets a writable pointer and may change it.
  text.assign(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  list = parseClusterServerList(text.c_str(), &count);
  // The cluster list must give at least one entry, and each host must end within its array.
  if (list == nullptr || count < 1) __builtin_trap();
  for (int i = 0; i < count; ++i)
    if (std::memchr(list[i].host, '\0', sizeof list[i].host) == nullptr) __builtin_trap();
  freeServerList(list, count);
  return 0;
}
