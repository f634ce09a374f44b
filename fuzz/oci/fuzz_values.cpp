// Fuzzes the value conversions of the OCI layer that read stored data:
// DATE text, declared type names and UTF-8/UTF-16 conversion. UTF-16 must
// survive the round trip through UTF-8 unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "values.h"

using namespace tw::oci;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  ub1 date[7];
  if (textToDate(s.data(), s.size(), date)) {
    std::string back;
    if (dateToText(date, &back) == 0 && !textToDate(back.data(), back.size(), date)) abort();
  }
  columnTypeFromDecl(s.c_str());
  std::u16string u = utf8ToUtf16(s);
  if (utf8ToUtf16(utf16ToUtf8(u)) != u) abort();
  std::u16string raw(size / 2, u'\0');
  if (!raw.empty()) memcpy(&raw[0], data, raw.size() * 2);
  if (utf8ToUtf16(utf16ToUtf8(raw)) != raw) abort();
  return 0;
}
