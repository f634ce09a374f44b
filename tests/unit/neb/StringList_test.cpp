// StringList: order, growth, lookups and emptying.
#include "StringList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The list starts with room for four; the fifth element doubles that to eight, an empty string is
// stored like any other, and indexes outside the count return null.
TEST(StringList, GrowsAndKeepsOrder) {
  StringList l;
  EXPECT_EQ(l.getCount(), 0);
  EXPECT_EQ(l.getCapacity(), 4);
  const char* items[] = {"a", "b", "", "d", "e"};
  for (const char* s : items) l.addElement(s);
  EXPECT_EQ(l.getCapacity(), 8);
  ASSERT_EQ(l.getCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(l.getElement(i), items[i]);
  EXPECT_EQ(l.getElement(5), nullptr);
  EXPECT_EQ(l.getElement(-1), nullptr);
  EXPECT_EQ(l.getElement(8), nullptr);
}

// contains returns 1 only for an exact, case-sensitive match; removeAllElements sets the count to
// zero but keeps the capacity of eight.
TEST(StringList, ContainsAndRemoveAll) {
  StringList l;
  std::string owned = "http://h:1/drp-exports/p/";
  l.addElement(owned.c_str());
  owned[0] = 'X';  // the list holds its own copy
  EXPECT_EQ(l.contains("http://h:1/drp-exports/p/"), 1);
  EXPECT_EQ(l.contains("http://h:1/drp-exports/p"), 0);
  EXPECT_EQ(l.contains("HTTP://h:1/drp-exports/p/"), 0);
  for (int i = 0; i < 6; ++i) l.addElement("x");
  l.removeAllElements();
  EXPECT_EQ(l.getCount(), 0);
  EXPECT_EQ(l.getCapacity(), 8);
  EXPECT_EQ(l.contains("x"), 0);
  l.addElement("y");
  EXPECT_STREQ(l.getElement(0), "y");
}

}  // namespace
