// The record handle table: issued handles find their record; stale, forged
// and wrong-kind handles find nothing.
#include "handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>
#include <vector>

namespace tw {
namespace {

// Releases the handle of h, as a finalize does.
void retire(HandleTable& t, RecordKind kind, int32_t h) {
  RecordLock l = t.lock(kind, h);
  ASSERT_TRUE(l);
  HandleTable::retire(l);
}

// A record that counts its destruction.
struct Counted {
  int* destroyed;
};
void destroyCounted(void* p) {
  auto* c = static_cast<Counted*>(p);
  (*c->destroyed)++;
  delete c;
}

TEST(OralayerHandleTable, IssuedHandleFindsItsRecordOnlyUnderItsKind) {
  HandleTable t;
  int a = 1, b = 2;
  int32_t ha = t.insert(RecordKind::kCursor, &a, nullptr);
  int32_t hb = t.insert(RecordKind::kColumn, &b, nullptr);
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(t.peek(RecordKind::kCursor, ha), &a);
  EXPECT_EQ(t.lock(RecordKind::kColumn, hb).as<int>(), &b);
  // A cursor handle handed to a column native must not reach the cursor.
  EXPECT_EQ(t.peek(RecordKind::kColumn, ha), nullptr);
  EXPECT_FALSE(t.lock(RecordKind::kColumn, ha));
  EXPECT_EQ(t.lock(RecordKind::kCursor, ha).as<int>(), &a);
}

TEST(OralayerHandleTable, ForgedAndStaleHandlesAreUnknown) {
  HandleTable t;
  int a = 1;
  int32_t h = t.insert(RecordKind::kLob, &a, nullptr);
  for (int32_t forged : {0, -1, INT_MIN, INT_MAX, h + 1, h + 1000, h + (1 << 18)}) {
    EXPECT_EQ(t.peek(RecordKind::kLob, forged), nullptr) << forged;
    EXPECT_FALSE(t.lock(RecordKind::kLob, forged)) << forged;
  }
  retire(t, RecordKind::kLob, h);
  // Released: the same value is stale now.
  EXPECT_EQ(t.peek(RecordKind::kLob, h), nullptr);
  EXPECT_FALSE(t.lock(RecordKind::kLob, h));
  // New records do not take over the released value, even in its slot.
  for (int i = 0; i < 3000; i++) {
    int32_t h2 = t.insert(RecordKind::kLob, &a, nullptr);
    ASSERT_NE(h2, h);
    retire(t, RecordKind::kLob, h2);
  }
  EXPECT_EQ(t.size(), 0u);
}

TEST(OralayerHandleTable, NullRecordIsNotRegistered) {
  HandleTable t;
  EXPECT_EQ(t.insert(RecordKind::kCursor, nullptr, nullptr), 0);
  EXPECT_EQ(t.size(), 0u);
}

TEST(OralayerHandleTable, PinnedRecordOutlivesItsHandleAndGoesWithTheLastPin) {
  HandleTable t;
  int destroyed = 0;
  int32_t h = t.insert(RecordKind::kColumn, new Counted{&destroyed}, destroyCounted);
  RecordPin p1, p2;
  {
    RecordLock l = t.lock(RecordKind::kColumn, h);
    p1 = HandleTable::pin(l);
    p2 = HandleTable::pin(l);
  }
  EXPECT_TRUE(p1.alive());
  retire(t, RecordKind::kColumn, h);
  EXPECT_FALSE(t.lock(RecordKind::kColumn, h));
  EXPECT_FALSE(p1.alive());
  EXPECT_EQ(destroyed, 0);
  // Still reachable through the pin, locked, after the handle is gone.
  EXPECT_EQ(p1.lock().as<Counted>()->destroyed, &destroyed);
  p1.reset();
  EXPECT_EQ(destroyed, 0);
  p2.reset();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(t.size(), 0u);
  // Unpinned records go when their handle does.
  int32_t h2 = t.insert(RecordKind::kColumn, new Counted{&destroyed}, destroyCounted);
  retire(t, RecordKind::kColumn, h2);
  EXPECT_EQ(destroyed, 2);
}

TEST(OralayerHandleTable, RetireWaitsForTheCallHoldingTheRecord) {
  HandleTable t;
  int destroyed = 0;
  int32_t h = t.insert(RecordKind::kCursor, new Counted{&destroyed}, destroyCounted);
  std::atomic<bool> locked{false}, retired{false};
  std::thread caller([&] {
    RecordLock l = t.lock(RecordKind::kCursor, h);
    locked = true;
    // The record stays whole while this call holds it.
    for (int i = 0; i < 200; i++) {
      EXPECT_EQ(l.as<Counted>()->destroyed, &destroyed);
      EXPECT_FALSE(retired.load());
      std::this_thread::yield();
    }
  });
  while (!locked) std::this_thread::yield();
  retire(t, RecordKind::kCursor, h);
  retired = true;
  caller.join();
  EXPECT_EQ(destroyed, 1);
}

TEST(OralayerHandleTable, ConcurrentInsertsGiveDistinctHandles) {
  HandleTable t;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int32_t>> got(4);
  static int cell;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kPerThread; k++) {
        got[i].push_back(t.insert(RecordKind::kColumn, &cell, nullptr));
      }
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
