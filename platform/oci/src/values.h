// Value conversions between SQLite storage and OCI external types: Oracle's
// 7-byte DATE, number text, declared column types, and UTF-8/UTF-16 for
// character LOBs.
#ifndef TW_OCI_VALUES_H
#define TW_OCI_VALUES_H

#include <string>

#include "oci.h"

namespace tw::oci {

// DATE values are stored as text "YYYY-MM-DD HH:MM:SS" (SQLite's date form).
// Returns 0 on success, else the Oracle error number of the bad field.
int dateToText(const ub1 b[7], std::string* out);
// Accepts "YYYY-MM-DD", optionally followed by " HH:MM", ":SS" and a
// fraction (ignored), with ' ' or 'T' between date and time.
bool textToDate(const char* s, size_t n, ub1 out[7]);

// A double as the shortest text that reads back to the same value.
std::string numberText(double d);
// Writes the decimal text of v (as "%lld" gives it) into out, which has room
// for at least 21 bytes; returns its length. No terminator is written.
int integerText(long long v, char* out);

// Number texts longer than this many characters are given in exponent form
// (the longest positional text is kept as is, as Oracle's text conversion
// does), so that every NUMBER fits the 129-byte text define.
constexpr size_t kNumberTextPositional = 64;
// The exponent form ("-1.25e+200", "1e-130": all significant digits kept,
// the exponent as printf's "%e" writes it) of a positional decimal text
// ("-125000...", "0.000...0001"); false when `p` is not such a text.
bool numericExponentText(const char* p, size_t n, std::string* out);

struct ColumnType {
  ub2 type = SQLT_CHR;
  ub2 size = 4000;
  sb2 precision = 0;
  sb1 scale = 0;
};
// Maps a declared column type (VARCHAR2(n), CHAR(n), NUMBER(p,s), DATE,
// RAW(n), LONG, LONG RAW, CLOB, BLOB and common SQLite spellings).
ColumnType columnTypeFromDecl(const char* decl);

// UTF-8 to UTF-16 code units and back. Unpaired surrogates survive the round
// trip (encoded as three-byte sequences), so a surrogate pair split across
// two pieces of a piecewise write joins up again.
std::u16string utf8ToUtf16(const std::string& s);
std::string utf16ToUtf8(const std::u16string& s);

}  // namespace tw::oci

#endif
