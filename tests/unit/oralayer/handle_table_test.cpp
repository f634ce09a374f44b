// The record handle table: issued handles find their record; stale, forged
// and wrong-kind handles find nothing.
#include "handle_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(OralayerHandleTable, IssuedHandleFindsItsRecordOnlyUnderItsKind) {
  HandleTable t;
  int a = 1, b = 2;
  int32_t ha = t.insert(RecordKind::kCursor, &a);
  int32_t hb = t.insert(RecordKind::kColumn, &b);
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(t.find(RecordKind::kCursor, ha), &a);
  EXPECT_EQ(t.find(RecordKind::kColumn, hb), &b);
  // A cursor handle handed to a column native must not reach the cursor.
  EXPECT_EQ(t.find(RecordKind::kColumn, ha), nullptr);
  EXPECT_EQ(t.erase(RecordKind::kColumn, ha), nullptr);
  EXPECT_EQ(t.find(RecordKind::kCursor, ha), &a);
}

TEST(OralayerHandleTable, ForgedAndStaleHandlesAreUnknown) {
  HandleTable t;
  int a = 1;
  int32_t h = t.insert(RecordKind::kLob, &a);
  for (int32_t forged : {0, -1, INT_MIN, INT_MAX, h + 1, h + 1000}) {
    EXPECT_EQ(t.find(RecordKind::kLob, forged), nullptr) << forged;
    EXPECT_EQ(t.erase(RecordKind::kLob, forged), nullptr) << forged;
  }
  EXPECT_EQ(t.erase(RecordKind::kLob, h), &a);
  // Released: the same value is stale now, and a second release is refused.
  EXPECT_EQ(t.find(RecordKind::kLob, h), nullptr);
  EXPECT_EQ(t.erase(RecordKind::kLob, h), nullptr);
  // A new record does not take over the released value.
  int b = 2;
  int32_t h2 = t.insert(RecordKind::kLob, &b);
  EXPECT_NE(h2, h);
  EXPECT_EQ(t.find(RecordKind::kLob, h), nullptr);
  EXPECT_EQ(t.size(), 1u);
}

TEST(OralayerHandleTable, NullRecordIsNotRegistered) {
  HandleTable t;
  EXPECT_EQ(t.insert(RecordKind::kCursor, nullptr), 0);
  EXPECT_EQ(t.size(), 0u);
}

TEST(OralayerHandleTable, ConcurrentInsertsGiveDistinctHandles) {
  HandleTable t;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int32_t>> got(4);
  static int cell;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kPerThread; k++) got[i].push_back(t.insert(RecordKind::kColumn, &cell));
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 4u * kPerThread);
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
}  // namespace tw
