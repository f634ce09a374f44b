// The LONG piece chains and the per-cursor buffer pool.
#include <gtest/gtest.h>

#include <cstring>

#include "longdata8.h"
#include "support8.h"

namespace {

// Each queue call numbers its piece from 0 upward, and the test gives them lengths 10, 11 and 12.
TEST(OralayerLongData, PiecesQueueNewestAtHeadAndLeaveOldestFirst) {
  LongdataBufPool pool;
  longdata_node* head = nullptr;
  longdata_node* tail = nullptr;
  for (int i = 0; i < 3; i++) {
    longdata_node* n = longdata_node::queue(&head, &tail, 16, &pool);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->num, i);
    n->len = 10 + i;
  }
  // The size is summed from the tail, which holds the oldest piece: 10 + 11 + 12 = 33.
  EXPECT_EQ(longdata_node::getlongsize(tail), 33);
  // Dequeue takes the oldest piece (length 10) from the tail end.
  longdata_node* first = longdata_node::dequeue(&head, &tail);
  EXPECT_EQ(first->len, 10);
  longdata_node::release(first, &pool);
  // The released piece is stacked in the pool, so one entry is held.
  EXPECT_EQ(pool.bufPoolSP, 1);
  // The two pieces left give 11 + 12 = 23.
  EXPECT_EQ(longdata_node::getlongsize(tail), 23);
  longdata_node::releasechain(&head, &tail, &pool);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);
  // Releasing the chain stacks both remaining pieces, for 1 + 2 = 3.
  EXPECT_EQ(pool.bufPoolSP, 3);
  EXPECT_EQ(longdata_node::dequeue(&head, &tail), nullptr);
}

TEST(OralayerLongData, ColumnChainKeepsDefineOrder) {
  longcol_node* head = nullptr;
  longcol_node* tail = nullptr;
  // The first node queued sits at the tail with num 0, and the newest sits at the head.
  for (int i = 0; i < 3; i++) longcol_node::queue(&head, &tail, new longcol_node);
  EXPECT_EQ(tail->num, 0);
  EXPECT_EQ(tail->next->num, 1);
  EXPECT_EQ(head->num, 2);
  longcol_node* oldest = longcol_node::dequeue(&head, &tail);
  EXPECT_EQ(oldest->num, 0);
  delete oldest;
  longcol_node::destroychain(&head, &tail);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);
}

TEST(OralayerLongData, PoolReusesBigEnoughBuffersAndReplacesSmallOnes) {
  LongdataBufPool pool;
  longdata_node* n = LongdataBufPool::getBuf(100, &pool);
  ASSERT_NE(n, nullptr);
  unsigned char* buf = n->buf;
  LongdataBufPool::releaseBuf(n, &pool);
  // A pooled buffer of 100 bytes covers a request of 50, so it is handed out again with its size
  // unchanged.
  longdata_node* again = LongdataBufPool::getBuf(50, &pool);
  EXPECT_EQ(again->buf, buf);  // reused: large enough
  EXPECT_EQ(again->bufsize, 100);
  LongdataBufPool::releaseBuf(again, &pool);
  // The pooled buffer of 100 bytes is too small for 8192, so the pool is emptied and a new buffer
  // is made.
  longdata_node* bigger = LongdataBufPool::getBuf(8192, &pool);
  EXPECT_EQ(bigger->bufsize, 8192);
  EXPECT_EQ(pool.bufPoolSP, 0);
  memset(bigger->buf, 'x', 8192);  // ASan reports a buffer shorter than asked
  delete bigger;
  // Zero and negative sizes yield no node.
  EXPECT_EQ(LongdataBufPool::getBuf(0, &pool), nullptr);
  EXPECT_EQ(LongdataBufPool::getBuf(-5, &pool), nullptr);
}

TEST(OralayerLongData, FullPoolDeletesThe513thNode) {
  LongdataBufPool pool;
  // With no pool given, each getBuf makes a new node. Releasing 513 nodes into a pool of kItems
  // (512) entries leaves one node that is deleted.
  for (int i = 0; i < LongdataBufPool::kItems + 1; i++) {
    LongdataBufPool::releaseBuf(LongdataBufPool::getBuf(8, nullptr), &pool);
  }
  EXPECT_EQ(pool.bufPoolSP, 512);  // LeakSanitizer reports the 513th if kept nowhere
}

TEST(OralayerLongData, ColumnFreesPiecesNobodyRead) {
  auto* col = new columndata(1);
  for (int i = 0; i < 2; i++) {
    // With no pool, the pieces belong only to the column's chain, so the column's destructor must
    // free them.
    longdata_node::queue(&col->longbuf_head, &col->longbuf_tail, 32, nullptr);
  }
  delete col;  // LeakSanitizer reports the pieces if they stay behind
}

}  // namespace
