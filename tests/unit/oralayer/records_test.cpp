// Storage rules of the bridge's records: the column's value buffer only
// grows, the per-row arrays are reallocated zeroed, and a cursor record frees
// its chains and buffer pool.
#include "bridge_state.h"
#include "support8.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Every operator new and delete of this test program goes through malloc and
// free and keeps count of the blocks not yet given back, so that a test sees
// whether a destructor frees all that its record owns.
namespace {
std::atomic<long> g_liveBlocks{0};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++g_liveBlocks;
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n != 0 ? n : 1);
  if (p != nullptr) ++g_liveBlocks;
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return ::operator new(n, t);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  --g_liveBlocks;
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

TEST(OralayerColumnData, StartsUnsetWithZeroedRowArrays) {
  columndata col(3);
  EXPECT_EQ(col.colpos, -1);
  EXPECT_EQ(col.internal_dbtype, -1);
  EXPECT_EQ(col.external_dbtype, -1);
  EXPECT_EQ(col.valuebuf, nullptr);
  EXPECT_EQ(col.valuebuf_size, 0);
  EXPECT_STREQ(col.name, "");
  EXPECT_EQ(col.lobloc, nullptr);
  ASSERT_EQ(col.arraysize, 3);
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(col.indp[r], 0);
    EXPECT_EQ(col.retlenvect[r], 0);
    EXPECT_EQ(col.retcodevect[r], 0);
    EXPECT_EQ(col.intvals[r], 0);
    EXPECT_EQ(col.dblvals[r], 0.0);
  }
}

TEST(OralayerColumnData, FetchArraysAreReplacedAndCanBeDropped) {
  columndata col(2);
  col.indp[1] = -1;
  col.intvals[1] = 42;
  col.allocFetchArrays(5);
  ASSERT_EQ(col.arraysize, 5);
  for (int r = 0; r < 5; r++) {
    EXPECT_EQ(col.indp[r], 0);
    EXPECT_EQ(col.intvals[r], 0);
  }
  col.dblvals[4] = 1.5;  // the last entry exists (ASan checks the bound)
  col.allocFetchArrays(0);
  EXPECT_EQ(col.arraysize, 0);
  EXPECT_EQ(col.indp, nullptr);
  EXPECT_EQ(col.dblvals, nullptr);
}

TEST(OralayerColumnData, ValueBufferOnlyGrows) {
  columndata col(1);
  col.allocByteArray(20);
  unsigned char* first = col.valuebuf;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(col.valuebuf_size, 20);
  // Room for ((n + 2) / 4 + 1) * 4 bytes: 24 for 20.
  memset(col.valuebuf, 'x', 24);

  col.allocByteArray(10);  // smaller: same buffer, same contents
  EXPECT_EQ(col.valuebuf, first);
  EXPECT_EQ(col.valuebuf_size, 20);
  EXPECT_EQ(col.valuebuf[19], 'x');

  col.allocByteArray(30);  // larger: a new zeroed buffer
  EXPECT_EQ(col.valuebuf_size, 30);
  for (int i = 0; i < 32; i++) EXPECT_EQ(col.valuebuf[i], 0) << i;

  col.allocByteArray(0);
  EXPECT_EQ(col.valuebuf, nullptr);
  EXPECT_EQ(col.valuebuf_size, 0);
}

TEST(OralayerColumnData, ValueBufferHoldsAZeroAfterEachSize) {
  // Every new buffer has room for a terminating zero behind its n bytes.
  // Under AddressSanitizer the usable size is exactly the size asked for;
  // glibc hands out 24 and 40 bytes exactly too, so a buffer of only n bytes
  // fails here in a plain build as well.
  for (int n : {1, 2, 3, 4, 5, 8, 24, 40, 129}) {
    columndata col(0);
    col.allocByteArray(n);
    ASSERT_NE(col.valuebuf, nullptr);
    ASSERT_GT(malloc_usable_size(col.valuebuf), static_cast<size_t>(n)) << n;
    EXPECT_EQ(col.valuebuf[n], 0) << n;
  }
}

TEST(OralayerCursorData, DestructorFreesChainsPoolAndText) {
  // The destructor traces, and the bridge's process-wide state behind the
  // trace switch is made on first use and kept for the process: make it
  // before counting, so only the record's own blocks are counted.
  tw::BridgeState::instance();
  const long before = g_liveBlocks;
  auto* cda = new cdadata(0);
  cda->sqlstr = new char[8]{'s', 'e', 'l', 'e', 'c', 't', 0, 0};
  for (int i = 0; i < 3; i++) {
    auto* n = new longcol_node;
    n->next = nullptr;
    n->prev = cda->lc_head;
    if (cda->lc_head != nullptr)
      cda->lc_head->next = n;
    else
      cda->lc_tail = n;
    cda->lc_head = n;
  }
  cda->ins_head = cda->ins_tail = new longcol_node;
  cda->longdata_bufpool = new LongdataBufPool;
  for (int i = 0; i < 2; i++) {
    auto* piece = new longdata_node;
    piece->buf = new unsigned char[16];
    cda->longdata_bufpool->items[i] = piece;
  }
  cda->longdata_bufpool->bufPoolSP = 2;
  // The record, its text, four chain nodes, the pool, two pieces and their
  // buffers.
  ASSERT_EQ(g_liveBlocks - before, 11);
  delete cda;
  EXPECT_EQ(g_liveBlocks - before, 0) << "blocks left behind by the destructor";
}

}  // namespace
