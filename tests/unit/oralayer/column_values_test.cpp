// Storage rules of OciColumn's setters on a column record: what each value
// leaves in row 0, the sizes, the types, and the type a column reports.
#include "column_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Casts a C string to the unsigned byte pointer the setters take.
const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(OralayerColumnValues, NumbersGoToRowZeroWithTheirIndicatorAndType) {
  columndata col(3);
  // Starts at 7, so the 0 checked next shows that bindInt wrote the indicator.
  col.indp[0] = 7;
  tw::bindInt(col, -42, false);
  EXPECT_EQ(col.indp[0], 0);
  EXPECT_EQ(col.intvals[0], -42);
  EXPECT_EQ(col.internal_dbtype, 3);
  EXPECT_EQ(col.external_dbtype, 3);

  // The last argument is the null flag: true sets indicator -1, yet the value is still stored.
  tw::bindDouble(col, 2.5, true);
  EXPECT_EQ(col.indp[0], -1);
  EXPECT_EQ(col.dblvals[0], 2.5);
  EXPECT_EQ(col.internal_dbtype, 4);
  EXPECT_EQ(col.external_dbtype, 4);
  EXPECT_EQ(col.intvals[0], -42);  // the other value arrays are left alone
  EXPECT_EQ(col.indp[1], 0);       // and so are the other rows
}

TEST(OralayerColumnValues, StringIsSizedByTheMinimumBindSize) {
  columndata col(1);
  // min_bind_size is a floor on the bound size: a 3-byte string is bound as 32 bytes, and
  // valuebuf_size matches.
  col.min_bind_size = 32;
  tw::bindString(col, u("abc"), 3, false);
  EXPECT_EQ(col.dbsize, 32);
  EXPECT_EQ(col.valuebuf_size, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(col.valuebuf)), "abc");
  EXPECT_EQ(col.internal_dbtype, 5);
  EXPECT_EQ(col.external_dbtype, 5);

  // With no floor, the size follows the string: 40 bytes, with a zero byte expected at
  // valuebuf[40].
  col.min_bind_size = 0;
  std::string longer(40, 'x');
  tw::bindString(col, u(longer.c_str()), 40, true);
  EXPECT_EQ(col.dbsize, 40);
  EXPECT_EQ(col.indp[0], -1);
  // Room for the bind's dbsize + 1 bytes: ASan reports an overrun.
  EXPECT_EQ(col.valuebuf[40], 0);
}

TEST(OralayerColumnValues, ShorterStringDoesNotKeepTheTailOfALongerOne) {
  columndata col(1);
  tw::bindString(col, u("hello world"), 11, false);
  unsigned char* buf = col.valuebuf;
  // The second bind reuses the first buffer. The string compare below stops at the first zero, so
  // it shows a zero at index 2.
  tw::bindString(col, u("hi"), 2, false);
  EXPECT_EQ(col.valuebuf, buf);  // the buffer is reused
  EXPECT_EQ(col.dbsize, 2);
  // The bind hands dbsize + 1 bytes read up to the first zero: "hi", not "hil".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(col.valuebuf)), "hi");
}

TEST(OralayerColumnValues, EmptyStringAndBytes) {
  columndata col(1);
  tw::bindString(col, u(""), 0, false);
  EXPECT_EQ(col.dbsize, 0);
  // After both empty binds valuebuf is still null, and bindBytes still sets its type.
  tw::bindBytes(col, u(""), 0, false, true);
  EXPECT_EQ(col.dbsize, 0);
  EXPECT_EQ(col.valuebuf, nullptr);
  EXPECT_EQ(col.external_dbtype, 23);
}

TEST(OralayerColumnValues, BytesAreRawOrLongRaw) {
  columndata col(1);
  const unsigned char data[] = {0, 1, 0xff, 0x80, 0};
  // The data holds zero bytes, so memcmp over all 5 bytes checks the copy where a string compare
  // would stop early.
  tw::bindBytes(col, data, 5, false, true);
  EXPECT_EQ(col.dbsize, 5);
  EXPECT_EQ(memcmp(col.valuebuf, data, 5), 0);
  EXPECT_EQ(col.internal_dbtype, 23);
  EXPECT_EQ(col.external_dbtype, 23);
  // The fourth argument is the null flag. The fifth picks the type: true gives 23, false gives 24.
  tw::bindBytes(col, data, 3, true, false);
  EXPECT_EQ(col.dbsize, 3);
  EXPECT_EQ(col.indp[0], -1);
  EXPECT_EQ(col.internal_dbtype, 24);
  EXPECT_EQ(col.external_dbtype, 24);
}

TEST(OralayerColumnValues, DateBytes) {
  struct Case {
    int century, year, month, day, hour, minute, second;
    // want is century + 100, year + 100, then month through second as given. In the last case -47
    // + 100 = 53, 300 + 100 = 400 keeps 400 - 256 = 144, and 257 keeps 1.
    unsigned char want[7];
  } cases[] = {
      {19, 99, 12, 31, 24, 60, 60, {119, 199, 12, 31, 24, 60, 60}},
      {19, 92, 11, 30, 16, 18, 1, {119, 192, 11, 30, 16, 18, 1}},
      {20, 0, 1, 1, 1, 1, 1, {120, 100, 1, 1, 1, 1, 1}},
      // Each field keeps its low 8 bits; century and year wrap after adding 100.
      {-47, 300, 257, 0, 1, 1, 1, {53, 144, 1, 0, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    columndata col(1);
    tw::bindDate(col, k.century, k.year, k.month, k.day, k.hour, k.minute, k.second, false);
    EXPECT_EQ(col.dbsize, 7);
    EXPECT_EQ(col.internal_dbtype, 12);
    EXPECT_EQ(col.external_dbtype, 12);
    for (int i = 0; i < 7; i++) EXPECT_EQ(col.valuebuf[i], k.want[i]) << k.century << " byte " << i;
  }
}

TEST(OralayerColumnValues, StreamKindsAndTheirTypes) {
  // The Java cursor class's constants: ASCII 1, UNICODE 2, BINARY 3, CHARACTER 4.
  struct {
    int kind, type;
  } cases[] = {{1, 8}, {2, 8}, {3, 24}, {4, 8}, {0, 0}, {5, 0}, {-1, 0}};
  // The four constants are passed in. Kinds 1, 2 and 4 give 8, kind 3 gives 24, and any other kind
  // gives 0.
  for (auto k : cases) EXPECT_EQ(tw::streamTypeFor(k.kind, 1, 2, 3, 4), k.type) << k.kind;

  columndata col(1);
  tw::bindInt(col, 1, false);
  // An unknown kind keeps the types but takes the length and piece size.
  tw::bindStream(col, 10000, 4096, 0, true);
  EXPECT_EQ(col.dbsize, 10000);
  EXPECT_EQ(col.piecelen, 4096);
  EXPECT_EQ(col.indp[0], -1);
  EXPECT_EQ(col.internal_dbtype, 3);
  // Here the fourth argument is 24, and the external type becomes 24. A null flag of false puts
  // the indicator back to 0.
  tw::bindStream(col, 5, 2, 24, false);
  EXPECT_EQ(col.external_dbtype, 24);
  EXPECT_EQ(col.indp[0], 0);
}

TEST(OralayerColumnValues, LobIsBorrowedOrNone) {
  columndata col(1);
  auto* loc = reinterpret_cast<OCILobLocator*>(&col);  // any address: never dereferenced
  // The locator pointer is stored as given. A null flag stores nullptr instead and sets indicator
  // -1.
  tw::bindLob(col, loc, false);
  EXPECT_EQ(col.lobloc, loc);
  EXPECT_EQ(col.indp[0], 0);
  tw::bindLob(col, loc, true);
  EXPECT_EQ(col.lobloc, nullptr);
  EXPECT_EQ(col.indp[0], -1);
}

TEST(OralayerColumnValues, TypesKeepTheLow16BitsInternally) {
  columndata col(0);
  // The internal type keeps the low 16 bits (0x10071 gives 0x0071), and the external type keeps
  // the whole value.
  tw::setTypes(col, 0x10071);
  EXPECT_EQ(col.internal_dbtype, 0x71);
  EXPECT_EQ(col.external_dbtype, 0x10071);
}

TEST(OralayerColumnValues, NameIsCutAt128Bytes) {
  columndata col(0);
  std::string longName(200, 'N');
  // The 'E' at index 127 marks the last byte kept, so the substring compare shows the cut falls
  // right after it.
  longName[127] = 'E';
  tw::setColumnName(col, u(longName.c_str()), 200);
  EXPECT_EQ(std::string(col.name), longName.substr(0, 128));
  // Returns the smaller of the stored length and the limit: 5 for a limit of 5, and 128 for 500.
  EXPECT_EQ(tw::columnNameLength(col, 5), 5);
  EXPECT_EQ(tw::columnNameLength(col, 500), 128);
  // A shorter name replaces the whole longer one, so the length drops to 2 and then to 0.
  tw::setColumnName(col, u("ID"), 2);
  EXPECT_EQ(tw::columnNameLength(col, 500), 2);
  tw::setColumnName(col, u(""), 0);
  EXPECT_EQ(tw::columnNameLength(col, 500), 0);
}

TEST(OralayerColumnValues, ExternalTypeOfEachInternalType) {
  struct {
    int type, prec, scale, ext;
  } cases[] = {
      {1, 0, 0, 5},   {2, 10, 0, 3},  {2, 10, 2, 4},  {2, 0, 0, 4},  {2, 0, -127, 4},
      {3, 0, 0, 3},   {4, 0, 0, 4},   {5, 0, 0, 5},   {8, 0, 0, 8},  {11, 0, 0, 5},
      {12, 0, 0, 12}, {23, 0, 0, 23}, {24, 0, 0, 24}, {96, 0, 0, 5}, {105, 0, 0, 5},
      {112, 0, 0, 0}, {113, 0, 0, 0}, {116, 0, 0, 0}, {-1, 0, 0, 0}, {6, 0, 0, 0},
  };
  // For type 2, precision 10 with scale 0 gives 3. A nonzero scale (2 or -127) or zero precision
  // gives 4. Types missing from the table, such as 112, 113, 116, -1 and 6, give 0.
  for (auto k : cases) {
    EXPECT_EQ(int2extOciType(k.type, k.prec, k.scale), k.ext)
        << k.type << "," << k.prec << "," << k.scale;
  }
}

}  // namespace
