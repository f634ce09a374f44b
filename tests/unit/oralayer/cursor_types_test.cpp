// Type rules of defines and binds: external type, row size and buffer per
// Oracle internal type.
#include "cursor_types.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(OralayerCursorTypes, SelectListItems) {
  const struct {
    int type, dbsize, ext, len;
  } cases[] = {
      {1, 10, 5, 31},       {5, 4, 5, 13},        {96, 1, 5, 4},    {2, 22, 5, 129},
      {3, 4, 5, 129},       {4, 8, 5, 129},       {8, 0, 8, 0},     {24, 0, 24, 0},
      {11, 18, 5, 19},      {12, 7, 12, 7},       {23, 16, 23, 16}, {105, 0, 5, 20},
      {112, 4000, 112, -1}, {113, 4000, 113, -1}, {116, 0, 0, 0},   {-1, 0, 0, 0},
  };
  // For types 1, 5 and 96 the select length is three bytes per stored byte plus one: dbsize 10
  // gives 31, 4 gives 13, and 1 gives 4. Types 112 and 113 give -1.
  for (const auto& c : cases) {
    EXPECT_EQ(int2extSelectOciType(c.type), c.ext) << c.type;
    EXPECT_EQ(getSelectLength(c.type, 0, 0, c.dbsize), c.len) << c.type;
  }
}

TEST(OralayerCursorTypes, BindVariables) {
  const struct {
    int type, prec, scale, dbsize, len;
  } cases[] = {
      {1, 0, 0, 9, 10},  {5, 0, 0, 0, 1},   {96, 0, 0, 3, 4}, {2, 10, 0, 22, 4},  {2, 10, 2, 22, 8},
      {2, 0, 0, 22, 8},  {3, 0, 0, 4, 4},   {4, 0, 0, 8, 8},  {8, 0, 0, 77, 77},  {23, 0, 0, 5, 5},
      {24, 0, 0, 6, 6},  {11, 0, 0, 0, 19}, {12, 0, 0, 7, 7}, {105, 0, 0, 0, 20}, {112, 0, 0, 0, 4},
      {113, 0, 0, 0, 4}, {116, 0, 0, 0, 0},
  };
  // Types 1 and 96 take dbsize + 1 (9 gives 10). Type 5 gives 1 even at dbsize 0. Type 2 gives 4
  // or 8, following the same precision and scale split as its external type.
  for (const auto& c : cases) {
    EXPECT_EQ(getParamLength(c.type, c.prec, c.scale, c.dbsize), c.len) << c.type;
  }
}

TEST(OralayerCursorTypes, BindBufferFollowsTheType) {
  columndata col(2);
  col.allocByteArray(8);
  col.internal_dbtype = 2;
  col.prec = 10;
  // The buffer follows the type: intvals for an integer NUMBER, dblvals once scale is 2, and
  // valuebuf for type 5. Type 113 gives the address of the lobloc field itself, and type 116 gives
  // nothing.
  EXPECT_EQ(bindParamData(&col), col.intvals);
  col.scale = 2;
  EXPECT_EQ(bindParamData(&col), col.dblvals);
  col.internal_dbtype = 5;
  EXPECT_EQ(bindParamData(&col), col.valuebuf);
  col.internal_dbtype = 113;
  EXPECT_EQ(bindParamData(&col), &col.lobloc);
  col.internal_dbtype = 116;
  EXPECT_EQ(bindParamData(&col), nullptr);
}

TEST(OralayerCursorTypes, SelectDataIsSizedPerRowAndRefusesOverflow) {
  columndata col(0);
  col.internal_dbtype = 1;
  col.dbsize = 10;
  ASSERT_TRUE(allocSelectData(&col, 4096, 3));
  EXPECT_EQ(col.arraysize, 3);
  // Three rows of 31 bytes each, 31 being the select length for type 1 at dbsize 10.
  EXPECT_EQ(col.valuebuf_size, 93);
  EXPECT_EQ(bindSelectData(&col), col.valuebuf);

  col.internal_dbtype = 8;  // LONG: the piece size a row
  ASSERT_TRUE(allocSelectData(&col, 500, 2));
  // Type 8 takes the piece size for each row: 2 × 500 = 1000.
  EXPECT_EQ(col.valuebuf_size, 1000);

  col.internal_dbtype = 112;  // LOB: no value buffer
  columndata lob(0);
  lob.internal_dbtype = 112;
  ASSERT_TRUE(allocSelectData(&lob, 4096, 4));
  EXPECT_EQ(lob.valuebuf, nullptr);
  EXPECT_EQ(bindSelectData(&lob), nullptr);

  // 12001 bytes a row times 200000 rows does not fit an int: refused, and
  // nothing changes.
  columndata big(1);
  big.internal_dbtype = 1;
  big.dbsize = 4000;
  // A row is 4000 × 3 + 1 = 12001 bytes, and 12001 × 200000 = 2400200000 is above INT_MAX
  // (2147483647). A negative row count is refused too, and both calls leave arraysize and valuebuf
  // as they were.
  EXPECT_FALSE(allocSelectData(&big, 4096, 200000));
  EXPECT_FALSE(allocSelectData(&big, 4096, -1));
  EXPECT_EQ(big.arraysize, 1);
  EXPECT_EQ(big.valuebuf, nullptr);
}

}  // namespace
