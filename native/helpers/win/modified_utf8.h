// Conversion between JNI's modified UTF-8 and UTF-16, for the Windows calls
// that take wide characters. Modified UTF-8 writes each UTF-16 unit on its
// own (a surrogate pair as two 3-byte sequences) and U+0000 as C0 80.
#ifndef TW_HELPERS_WIN_MODIFIED_UTF8_H
#define TW_HELPERS_WIN_MODIFIED_UTF8_H

#include <cstddef>
#include <string>

namespace twenv {

// Decodes the zero-terminated text into *out. Standard 4-byte UTF-8
// sequences are accepted too and become a surrogate pair. Returns false for
// a malformed sequence (and *out is then unspecified).
bool utf16FromModifiedUtf8(const char* text, std::wstring* out);

// Encodes n UTF-16 units as modified UTF-8.
std::string modifiedUtf8FromUtf16(const wchar_t* units, size_t n);

}  // namespace twenv

#endif
