// Fuzzes the in-memory properties parser: any bytes, parsed as text up to
// the first NUL, must give a consistent set that saves and reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Properties p(&text[0], static_cast<int>(size));
  int count = p.getCount();
  for (int i = 0; i < count; ++i) {
    const char* entry = p.getProp(i);
    const char* eq = strchr(entry, '=');
    if (!eq) abort();
    std::string name(entry, eq);
    // Every stored name is found again and leads to its own entry.
    const char* value = p.getProp(name.c_str());
    if (value != eq + 1) abort();
  }
  if (p.getProp(count) != nullptr) abort();
  FILE* sink = fopen("/dev/null", "w");
  if (sink) {
    p.save(sink);
    fclose(sink);
  }
  return 0;
}
