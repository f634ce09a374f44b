// Value conversions: 7-byte DATE, number text, declared types, UTF-16.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.h"
#include "values.h"

using namespace tw::oci;

// Each case is converted bytes to text and text back to bytes, and both directions must agree byte
// for byte. The rows cover the ends of the range, year 0001 and 9999-12-31 23:59:59.
TEST(OciValues, DateBytesAndTextBothWays) {
  struct {
    ub1 b[7];
    const char* text;
  } cases[] = {
      {{119, 192, 11, 30, 16, 18, 1}, "1992-11-30 15:17:00"},
      {{120, 100, 1, 1, 1, 1, 1}, "2000-01-01 00:00:00"},
      {{199, 199, 12, 31, 24, 60, 60}, "9999-12-31 23:59:59"},
      {{100, 101, 2, 28, 1, 1, 1}, "0001-02-28 00:00:00"},
  };
  for (const auto& c : cases) {
    std::string t;
    // dateToText returns 0 on success, or an error number such as kOraDayRange.
    ASSERT_EQ(dateToText(c.b, &t), 0);
    EXPECT_EQ(t, c.text);
    ub1 back[7];
    ASSERT_TRUE(textToDate(c.text, strlen(c.text), back));
    EXPECT_EQ(memcmp(back, c.b, 7), 0) << c.text;
  }
  ub1 b[7];
  // A 'T' separator and a fractional part of the seconds are accepted. The length 23 covers the
  // whole text.
  ASSERT_TRUE(textToDate("2024-02-29T08:09:10.123", 23, b));
  EXPECT_EQ(b[6], 11);
  // A date alone gives the hour byte of midnight, the same value as in the 2000-01-01 00:00:00 row
  // above.
  ASSERT_TRUE(textToDate("2024-02-29", 10, b));
  EXPECT_EQ(b[4], 1);
  // Refused inputs are a one-digit month or hour, no separators, month 13, a word, and empty text.
  for (const char* bad : {"2024-2-29", "2024-02-29 8:00", "20240229", "2024-13-01", "x", ""})
    EXPECT_FALSE(textToDate(bad, strlen(bad), b)) << bad;
  const ub1 badDay[7] = {119, 199, 2, 29, 1, 1, 1};  // 1999 is no leap year
  std::string t;
  // The impossible day is refused with an error number and is not moved into March.
  EXPECT_EQ(dateToText(badDay, &t), kOraDayRange);
  const ub1 badYear[7] = {100, 100, 1, 1, 1, 1, 1};  // year 0
  EXPECT_EQ(dateToText(badYear, &t), kOraYearRange);
}

// numberText gives the shortest text that reads back as the same double. 1/3 needs 16 digits, and
// large values use printf's exponent form.
TEST(OciValues, NumberTextIsShortestExact) {
  EXPECT_EQ(numberText(2.5), "2.5");
  EXPECT_EQ(numberText(0.1), "0.1");
  EXPECT_EQ(numberText(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(numberText(1e300), "1e+300");
}

// Positional decimal texts (a server's numeric output) in exponent form:
// every significant digit kept, the exponent as printf writes it.
TEST(OciValues, NumericTextInExponentForm) {
  struct {
    std::string in;
    const char* out;  // null: not a positional decimal
  } cases[] = {
      {"1" + std::string(200, '0'), "1e+200"},
      {"-12" + std::string(99, '0'), "-1.2e+100"},
      {"0." + std::string(129, '0') + "1", "1e-130"},
      {"-0.000000000000000000000000000000000000000012345", "-1.2345e-41"},
      {"123.4500", "1.2345e+02"},
      {"0.000", "0"},
      {"7", "7e+00"},
      {"", nullptr},
      {"-", nullptr},
      {"1.2.3", nullptr},
      {"NaN", nullptr},
      {"Infinity", nullptr},
      {"1e5", nullptr},
  };
  // ok is false for anything that is not a plain positional decimal: two points, a lone sign, an
  // exponent, NaN or Infinity. Trailing zeros are dropped, so "123.4500" gives 1.2345e+02, while a
  // zero value gives plain "0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    bool ok = numericExponentText(c.in.data(), c.in.size(), &out);
    EXPECT_EQ(ok, c.out != nullptr);
    if (ok && c.out) {
      EXPECT_EQ(out, c.out);
      // The exponent text must read back as the same double as the input text.
      EXPECT_EQ(strtod(out.c_str(), nullptr), strtod(c.in.c_str(), nullptr));
    }
  }
}

// The number text is the shortest of "%.15g", "%.16g", "%.17g" that reads
// back as the same double; the quick path for short decimals must give the
// very same text. Checked over decimals of every scale, boundaries, and
// doubles of random bit patterns.
TEST(OciValues, NumberTextMatchesShortestRoundTripPrintf) {
  // Tries 15, then 16, then 17 digits and stops at the first that reads back as d. Seventeen
  // significant digits always read back for a finite double, so buf never holds a failed attempt
  // at the end.
  auto reference = [](double d) {
    char buf[64];
    for (int prec = 15; prec <= 17; prec++) {
      snprintf(buf, sizeof buf, "%.*g", prec, d);
      if (strtod(buf, nullptr) == d) break;
    }
    return std::string(buf);
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-4,
                                9.9999999999999e-5,
                                1e15,
                                999999999999999.0,
                                999999999999999.9,
                                1e15 - 0.5,
                                0.1 + 0.2,
                                73815.37,
                                -73815.37,
                                123456789012345.0,
                                0.000123456789012345,
                                1.0,
                                -1.0,
                                100.0,
                                1e14,
                                5e-324,
                                1.7976931348623157e308,
                                2.5,
                                0.30000000000000004};
  // A fixed seed makes every run test the same values. next is a 13/7/17 xorshift step, and the
  // comma operator returns the updated x.
  uint64_t x = 88172645463325252ull;
  auto next = [&]() { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  for (int i = 0; i < 50000; i++) {
    // Decimals m / 10^k of up to 17 digits and scale 0..18, either sign.
    int digits = 1 + (int)(next() % 17), k = (int)(next() % 19);
    // m is reduced modulo 10^17 and then modulo 10^digits. With digits = 3, for example, m falls
    // in 0..999.
    double m = (double)(next() % 100000000000000000ull % (uint64_t)std::pow(10.0, digits));
    double v = m / std::pow(10.0, k);
    values.push_back(next() % 2 ? v : -v);
    double r;
    // A random 64-bit pattern read as a double reaches subnormals and extreme exponents.
    // Infinities and NaNs are skipped, so only finite values are compared.
    uint64_t bits = next();
    memcpy(&r, &bits, sizeof r);
    if (std::isfinite(r)) values.push_back(r);
  }
  int mismatches = 0;
  for (double v : values) {
    // Every mismatch is counted, but only the first ten are reported.
    if (numberText(v) != reference(v) && ++mismatches <= 10)
      ADD_FAILURE() << "value " << reference(v) << " gave " << numberText(v);
  }
  EXPECT_EQ(mismatches, 0);
}

// integerText writes the digits without a terminator and returns their count. The values include
// the most negative long long, whose negation would overflow.
TEST(OciValues, IntegerTextMatchesPrintf) {
  std::vector<long long> values = {0,
                                   1,
                                   -1,
                                   9,
                                   10,
                                   -10,
                                   99,
                                   100,
                                   2147483647LL,
                                   -2147483648LL,
                                   9223372036854775807LL,
                                   -9223372036854775807LL - 1};
  // p runs 1, 10, ..., 10^17, and the loop stops once p reaches 10^18, which still fits a long
  // long. p - 1 and p sit on each change of digit count, such as 99 and 100.
  for (long long p = 1; p < 1000000000000000000LL; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(-p);
  }
  for (long long v : values) {
    char want[32], got[32];
    snprintf(want, sizeof want, "%lld", v);
    int n = integerText(v, got);
    EXPECT_EQ(std::string(got, (size_t)n), want);
  }
}

TEST(OciValues, DeclaredTypesWithUnusualSpelling) {
  struct {
    const char* decl;
    ub2 type, size;
    sb2 prec;
    sb1 scale;
  } cases[] = {
      {"varchar2 ( 30 )", SQLT_CHR, 30, 0, 0},
      {"NUMBER(5, -2)", SQLT_NUM, 22, 5, -2},
      {"number(*)", SQLT_NUM, 22, 0, 0},
      {"Long  Raw", SQLT_LBI, 0, 0, 0},
      {"VARCHAR2(100000)", SQLT_CHR, 65535, 0, 0},
      {"geometry", SQLT_CHR, 4000, 0, 0},
      {"", SQLT_CHR, 4000, 0, 0},
  };
  for (const auto& c : cases) {
    ColumnType t = columnTypeFromDecl(c.decl);
    EXPECT_EQ(t.type, c.type) << c.decl;
    EXPECT_EQ(t.size, c.size) << c.decl;
    EXPECT_EQ(t.precision, c.prec) << c.decl;
    EXPECT_EQ(t.scale, c.scale) << c.decl;
  }
}

TEST(OciValues, Utf16KeepsLoneSurrogatesUntilTheyPair) {
  std::u16string u = utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(u, u"a\u00e9\U0001F600");
  // A lone high surrogate becomes a three-byte sequence instead of a replacement character.
  // Converted back and followed by its low surrogate, it forms one four-byte UTF-8 character.
  std::string half = utf16ToUtf8(std::u16string(1, (char16_t)0xD83D));
  EXPECT_EQ(half.size(), 3u);
  std::u16string joined = utf8ToUtf16(half);
  joined += (char16_t)0xDE00;
  EXPECT_EQ(utf16ToUtf8(joined), "\xF0\x9F\x98\x80");
  // An invalid byte becomes U+FFFD, and the character after it is kept.
  EXPECT_EQ(utf8ToUtf16("\xFF"
                        "a"),
            u"\ufffd"
            u"a");
}
