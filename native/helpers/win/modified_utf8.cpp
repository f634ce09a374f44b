// Conversion between JNI's modified UTF-8 and UTF-16.
#include "modified_utf8.h"

namespace twenv {
namespace {

// A continuation byte has the form 10xxxxxx. The tests below run left to right and stop at the
// first failure, and the terminating zero is never a continuation byte, so a sequence cut short by
// the end of the text is rejected without reading past the zero.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool utf16FromModifiedUtf8(const char* text, std::wstring* out) {
  out->clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned char c = *p;
    if (c < 0x80) {
      out->push_back(static_cast<wchar_t>(c));
      p += 1;
    } else if ((c & 0xE0) == 0xC0 && continuation(p[1])) {
      // Two bytes carry 11 bits: C0 80 gives ((0xC0 & 0x1F) << 6) | (0x80 & 0x3F) = 0, which is
      // how modified UTF-8 writes U+0000.
      out->push_back(static_cast<wchar_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)));
      p += 2;
    } else if ((c & 0xF0) == 0xE0 && continuation(p[1]) && continuation(p[2])) {
      out->push_back(
          static_cast<wchar_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
      p += 3;
    } else if ((c & 0xF8) == 0xF0 && continuation(p[1]) && continuation(p[2]) &&
               continuation(p[3])) {
      unsigned long cp =
          ((c & 0x07UL) << 18) | ((p[1] & 0x3FUL) << 12) | ((p[2] & 0x3FUL) << 6) | (p[3] & 0x3FUL);
      // Only supplementary code points are taken. For example, F0 9F 98 80 gives 0x1F600; minus
      // 0x10000 is 0xF600, so the pair is 0xD83D then 0xDE00.
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      cp -= 0x10000;
      out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string modifiedUtf8FromUtf16(const wchar_t* units, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned u = static_cast<unsigned short>(units[i]);
    // Zero fails this test and takes the two-byte branch, becoming C0 80, so the output holds no
    // zero byte; each surrogate becomes its own three-byte sequence.
    if (u != 0 && u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

}  // namespace twenv
