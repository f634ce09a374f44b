// Fuzzes the properties file parser through an in-memory stream: any bytes
// either parse or fail with one of the parser's own messages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Properties.h"
#include "debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  Properties p;
  try {
    p.parse(f);
  } catch (const NebError& e) {
    if (strcmp(e.what(), "Prop file entry too long") != 0 &&
        strcmp(e.what(), "File Read Error") != 0)
      abort();
  }
  fclose(f);
  for (int i = 0; i < p.getCount(); ++i) {
    const char* entry = p.getProp(i);
    const char* eq = strchr(entry, '=');
    if (!eq || strchr(entry, '\n')) abort();  // one line gives one entry
  }
  return 0;
}
