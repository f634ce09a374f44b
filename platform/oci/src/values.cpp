// Value conversions of the OCI layer (see values.h).
#include "values.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace tw::oci {

// Century and year-in-century are stored with 100 added, and hour, minute and second with 1 added.
// For example, {120, 124, 3, 5, 14, 31, 1} gives century 20 and year 24, so the text is
// "2024-03-05 13:30:00".
int dateToText(const ub1 b[7], std::string* out) {
  int century = b[0] - 100, yy = b[1] - 100;
  if (century < 0 || century > 99 || yy < 0 || yy > 99) return kOraYearRange;
  int year = century * 100 + yy;
  int month = b[2], day = b[3], hour = b[4] - 1, minute = b[5] - 1, second = b[6] - 1;
  // Century 100 with year 100 gives year 0, which is rejected like the out-of-range bytes above.
  if (year < 1) return kOraYearRange;
  if (month < 1 || month > 12) return kOraMonthRange;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year but 1900 is not, so 1900-02-29 gets kOraDayRange.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > last) return kOraDayRange;
  if (hour < 0 || hour > 23) return kOraHourRange;
  if (minute < 0 || minute > 59) return kOraMinuteRange;
  if (second < 0 || second > 59) return kOraSecondRange;
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
           second);
  *out = buf;
  return 0;
}

namespace {

// Reads exactly `count` digits and leaves i just past them. On failure i may already have moved,
// but every caller then gives up on the whole text.
bool digits(const char* s, size_t n, size_t& i, int count, int* v) {
  int x = 0;
  for (int k = 0; k < count; k++, i++) {
    if (i >= n || !std::isdigit((unsigned char)s[i])) return false;
    x = x * 10 + (s[i] - '0');
  }
  *v = x;
  return true;
}

}  // namespace

// The time fields default to 0. For example, "2024-03-05T13:30" encodes to {120, 124, 3, 5, 14,
// 31, 1}, the same bytes dateToText reads.
bool textToDate(const char* s, size_t n, ub1 out[7]) {
  size_t i = 0;
  while (i < n && s[i] == ' ') i++;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!digits(s, n, i, 4, &y) || i >= n || s[i++] != '-' || !digits(s, n, i, 2, &mo) || i >= n ||
      s[i++] != '-' || !digits(s, n, i, 2, &d))
    return false;
  if (i < n && (s[i] == ' ' || s[i] == 'T')) {
    i++;
    if (!digits(s, n, i, 2, &h) || i >= n || s[i++] != ':' || !digits(s, n, i, 2, &mi))
      return false;
    if (i < n && s[i] == ':') {
      i++;
      if (!digits(s, n, i, 2, &se)) return false;
      // Fraction digits are skipped rather than rounded, so "12:00:59.9" keeps second 59.
      if (i < n && s[i] == '.') {
        i++;
        while (i < n && std::isdigit((unsigned char)s[i])) i++;
      }
    }
  }
  while (i < n && s[i] == ' ') i++;
  // i != n rejects anything after the date and time other than trailing spaces.
  if (i != n || y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59)
    return false;
  out[0] = (ub1)(y / 100 + 100);
  out[1] = (ub1)(y % 100 + 100);
  out[2] = (ub1)mo;
  out[3] = (ub1)d;
  out[4] = (ub1)(h + 1);
  out[5] = (ub1)(mi + 1);
  out[6] = (ub1)(se + 1);
  return true;
}

namespace {

// 10^0 through 10^18, each exact both as a uint64_t and as a double.
constexpr uint64_t kPow10[] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull};

// The text "%.15g" gives for |d| when |d| is the double nearest to a decimal
// of at most 15 significant digits in fixed notation (1e-4 <= |d| < 1e15):
// the values NUMBER(p,s) columns hold. Such a decimal is m / 10^k with
// m < 10^15; dividing m by 10^k (both exact in a double, one correctly
// rounded division) gives back |d| exactly when |d| is its nearest double,
// and "%.15g" then prints that decimal. False when |d| is not of that form.
bool shortDecimalText(double a, std::string* out) {
  // Written as a negated test so that a NaN also fails it.
  if (!(a >= 1e-4 && a < 1e15)) return false;
  // Tries the fewest fraction digits first. For a = 0.1: k=0 gives m=0, whose quotient is not a;
  // k=1 gives scaled 1.0, m=1, and 1/10 == 0.1, so the text is "0.1".
  for (int k = 0; k <= 18; k++) {
    double scaled = a * (double)kPow10[k];
    // A larger m would need more than 15 significant digits.
    if (scaled >= 1e15) return false;
    double m = std::nearbyint(scaled);
    if (m / (double)kPow10[k] != a) continue;
    uint64_t mi = (uint64_t)m;
    uint64_t whole = mi / kPow10[k], frac = mi % kPow10[k];
    char buf[48];
    int n = integerText((long long)whole, buf);
    if (k > 0 && frac != 0) {
      buf[n++] = '.';
      // Fills exactly k places right to left, so a fraction below 10^(k-1) gets leading zeros;
      // frac 5 with k=3 writes "005".
      for (int i = k - 1; i >= 0; i--) buf[n + i] = (char)('0' + frac % 10), frac /= 10;
      n += k;
      while (buf[n - 1] == '0') n--;
    }
    out->append(buf, (size_t)n);
    return true;
  }
  return false;
}

}  // namespace

// Builds the digits in reverse in tmp and then copies them forward after any sign. For example,
// -42 gives tmp "24", out "-42", and returns 3. At most 20 digits plus a sign are written, hence
// the 21 bytes.
int integerText(long long v, char* out) {
  // Digits of the magnitude, built from the end; unsigned so that the most
  // negative value has a magnitude too.
  unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  char tmp[20];
  int n = 0;
  // do-while so that v == 0 still writes "0".
  do {
    tmp[n++] = (char)('0' + m % 10);
    m /= 10;
  } while (m != 0);
  int len = 0;
  if (v < 0) out[len++] = '-';
  while (n > 0) out[len++] = tmp[--n];
  return len;
}

std::string numberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  std::string fast;
  // The sign goes in first so that shortDecimalText only has to append the magnitude.
  if (d < 0) fast = "-";
  if (shortDecimalText(std::fabs(d), &fast)) return fast;
  char buf[64];
  // Uses the smallest precision from 15 to 17 that strtod reads back to d. If none breaks early,
  // buf keeps the "%.17g" text, which reads back to any double.
  for (int prec = 15; prec <= 17; prec++) {
    snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (strtod(buf, nullptr) == d) break;
  }
  return buf;
}

// Collects all digits and notes how many came before the point. For "-0.00125": digits "000125",
// whole 1, first 3, last 5, exponent 1-1-3 = -3, giving "-1.25e-03". For "125000" the exponent is
// 5, giving "1.25e+05".
bool numericExponentText(const char* p, size_t n, std::string* out) {
  size_t i = 0;
  bool negative = n > 0 && p[0] == '-';
  if (negative) i++;
  std::string digits;
  long long whole = -1;  // digits before the point
  for (; i < n; i++) {
    if (std::isdigit((unsigned char)p[i])) {
      digits += p[i];
    } else if (p[i] == '.' && whole < 0) {
      whole = (long long)digits.size();
    } else {
      return false;
    }
  }
  // A lone "-" or "." has no digits and is not a number text.
  if (digits.empty()) return false;
  if (whole < 0) whole = (long long)digits.size();
  size_t first = digits.find_first_not_of('0');
  out->clear();
  // All-zero texts such as "-0.00" become plain "0", with no sign and no exponent.
  if (first == std::string::npos) {
    *out = "0";
    return true;
  }
  size_t last = digits.find_last_not_of('0');
  long long exponent = whole - 1 - (long long)first;
  if (negative) *out += '-';
  *out += digits[first];
  if (last > first) {
    *out += '.';
    out->append(digits, first + 1, last - first);
  }
  char e[32];
  // The exponent is given at least two digits, as "%e" writes it.
  snprintf(e, sizeof e, "e%c%02lld", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  *out += e;
  return true;
}

// Uppercases the name up to '(' and collapses runs of spaces and tabs into one space, so "double
// precision" matches "DOUBLE PRECISION". A null or unknown declaration keeps the defaults,
// SQLT_CHR of size 4000.
ColumnType columnTypeFromDecl(const char* decl) {
  ColumnType t;
  if (decl == nullptr) return t;
  std::string name;
  const char* p = decl;
  while (*p && *p != '(') {
    char c = (char)std::toupper((unsigned char)*p++);
    if (c == ' ' || c == '\t') {
      if (!name.empty() && name.back() != ' ') name += ' ';
    } else {
      name += c;
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  long a = -1, b = 0;
  bool hasB = false;
  if (*p == '(') {
    char* end = nullptr;
    a = strtol(p + 1, &end, 10);
    // No digits after '(' (e.g. "NUMBER(*,2)") leaves a at -1. The ',' is then not found at q, so
    // both size and scale fall back to their defaults.
    if (end == p + 1) a = -1;
    const char* q = end ? end : p + 1;
    while (*q == ' ') q++;
    if (*q == ',') {
      b = strtol(q + 1, nullptr, 10);
      hasB = true;
    }
  }
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (name == n) return true;
    return false;
  };
  // A size above 65535 is clamped to fit ub2; a missing or non-positive one takes the type's
  // default. So VARCHAR2(100000) gives 65535, and CHAR gives 1.
  auto size = [&](long dflt) { return (ub2)(a > 0 ? (a > 65535 ? 65535 : a) : dflt); };
  if (is({"VARCHAR2", "VARCHAR", "NVARCHAR2", "NVARCHAR", "CHARACTER VARYING", "TEXT", "STRING",
          "VARYING CHARACTER"})) {
    t.type = SQLT_CHR;
    t.size = size(4000);
  } else if (is({"CHAR", "NCHAR", "CHARACTER"})) {
    t.type = SQLT_AFC;
    t.size = size(1);
  } else if (is({"NUMBER", "NUMERIC", "DECIMAL", "DEC"})) {
    t.type = SQLT_NUM;
    t.size = 22;
    // Precision outside 1..38 becomes 0. Scale is kept only when a precision was given and it lies
    // within -84..127, so NUMBER(10,2) gives 10,2.
    t.precision = (sb2)(a > 0 && a <= 38 ? a : 0);
    t.scale = (sb1)(hasB && b >= -84 && b <= 127 && a > 0 ? b : 0);
  } else if (is({"INTEGER", "INT", "SMALLINT", "BIGINT", "TINYINT", "MEDIUMINT"})) {
    t.type = SQLT_NUM;
    t.size = 22;
    t.precision = 38;
  } else if (is({"FLOAT", "REAL", "DOUBLE", "DOUBLE PRECISION", "BINARY_DOUBLE", "BINARY_FLOAT"})) {
    t.type = SQLT_NUM;
    t.size = 22;
  } else if (is({"DATE", "DATETIME", "TIMESTAMP"})) {
    t.type = SQLT_DAT;
    t.size = 7;
  } else if (is({"RAW"})) {
    t.type = SQLT_BIN;
    t.size = size(2000);
  } else if (is({"LONG RAW"})) {
    t.type = SQLT_LBI;
    t.size = 0;
  } else if (is({"LONG", "LONG VARCHAR"})) {
    t.type = SQLT_LNG;
    t.size = 0;
  } else if (is({"CLOB", "NCLOB"})) {
    t.type = SQLT_CLOB;
    t.size = 4000;
  } else if (is({"BLOB"})) {
    t.type = SQLT_BLOB;
    t.size = 4000;
  }
  return t;
}

// The lead byte fixes the sequence length. A bad lead byte, a truncated sequence, a bad
// continuation byte or a value above 0x10FFFF each yield U+FFFD and advance one byte, so the
// following bytes are read again as leads.
std::u16string utf8ToUtf16(const std::string& s) {
  std::u16string out;
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f;
      len = 3;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out += u'\ufffd';
      i++;
      continue;
    }
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; k++) {
      unsigned char cc = s[i + k];
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!ok || cp > 0x10ffff) {
      out += u'\ufffd';
      i++;
      continue;
    }
    // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800+0x3D = 0xD83D
    // and 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += (char16_t)(0xd800 + (cp >> 10));
      out += (char16_t)(0xdc00 + (cp & 0x3ff));
    } else {
      out += (char16_t)cp;  // includes lone surrogates written as 3 bytes
    }
    i += len;
  }
  return out;
}

// Joins a high surrogate only with a low one directly after it. Any other surrogate unit is
// encoded alone as three bytes, and utf8ToUtf16 turns those back into the same unit.
std::string utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t cp = s[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 &&
        s[i + 1] < 0xe000) {
      // Inverse of the split in utf8ToUtf16: 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      i++;
    }
    if (cp < 0x80) {
      out += (char)cp;
    } else if (cp < 0x800) {
      out += (char)(0xc0 | (cp >> 6));
      out += (char)(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += (char)(0xe0 | (cp >> 12));
      out += (char)(0x80 | ((cp >> 6) & 0x3f));
      out += (char)(0x80 | (cp & 0x3f));
    } else {
      out += (char)(0xf0 | (cp >> 18));
      out += (char)(0x80 | ((cp >> 12) & 0x3f));
      out += (char)(0x80 | ((cp >> 6) & 0x3f));
      out += (char)(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

}  // namespace tw::oci
