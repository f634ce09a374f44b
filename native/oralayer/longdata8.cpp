// LONG pieces in both directions: the piece and column chains, the per-cursor
// buffer pool, and the piecewise-insert callback with its tidy-up.
#include "longdata8.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jni_util.h"
#include "support_common.h"
#include "trace.h"

// ---- chains ----------------------------------------------------------------------

namespace {

// Both chains link newest at head, oldest at tail, next pointing newer.
template <typename Node>
void link(Node** head, Node** tail, Node* node) {
  // The new node becomes head, numbered one above the old head. On an empty chain the node gets
  // num 0 and also becomes tail; the next node then gets num 1.
  if (*head != nullptr) {
    (*head)->next = node;
    node->prev = *head;
    node->next = nullptr;
    node->num = (*head)->num + 1;
  } else {
    node->next = nullptr;
    node->prev = nullptr;
    node->num = 0;
    *tail = node;
  }
  *head = node;
}

// Removes the oldest node, at tail, or returns null on an empty chain. Tail moves to the next
// newer node.
template <typename Node>
Node* unlink(Node** head, Node** tail) {
  Node* oldest = *tail;
  if (oldest == nullptr) {
    *head = nullptr;
    return nullptr;
  }
  *tail = oldest->next;
  // Taking the last node empties the chain, so head is cleared along with tail.
  if (*tail != nullptr) {
    (*tail)->prev = nullptr;
  } else {
    *head = nullptr;
  }
  oldest->next = nullptr;
  oldest->prev = nullptr;
  return oldest;
}

}  // namespace

void longcol_node::queue(longcol_node** head, longcol_node** tail, longcol_node* node) {
  link(head, tail, node);
}

longcol_node* longcol_node::dequeue(longcol_node** head, longcol_node** tail) {
  // This case is only traced: unlink then sets head to null and returns null.
  if (*tail == nullptr && *head != nullptr) {
    tw::trace(" --  longcol_node::dequeue:  tail is NULL but head is NOT !!\n");
  }
  return unlink(head, tail);
}

longdata_node* longdata_node::queue(longdata_node** head, longdata_node** tail, int size,
                                    LongdataBufPool* pool) {
  longdata_node* node = LongdataBufPool::getBuf(size, pool);
  // When there is no buffer (size below 1, or allocation failed), the chain is left as it was.
  if (node == nullptr) return nullptr;
  link(head, tail, node);
  return node;
}

longdata_node* longdata_node::dequeue(longdata_node** head, longdata_node** tail) {
  return unlink(head, tail);
}

void longdata_node::release(longdata_node* node, LongdataBufPool* pool) {
  // The length is cleared so that a reused buffer starts with no data. Without a pool, the node is
  // freed.
  node->len = 0;
  if (pool == nullptr) {
    delete node;
    return;
  }
  LongdataBufPool::releaseBuf(node, pool);
}

void longdata_node::releasechain(longdata_node** head, longdata_node** tail,
                                 LongdataBufPool* pool) {
  if (*tail == nullptr && *head != nullptr) {
    tw::trace(" --  releasechain:  tail is NULL but head is NOT !!\n");
  }
  while (longdata_node* n = unlink(head, tail)) {
    tw::trace("--- longdata_node::releasechain release number: %d\n", n->num);
    release(n, pool);
  }
}

int longdata_node::getlongsize(const longdata_node* oldest) {
  int total = 0;
  // Walks from oldest to newest through next: lens 4000, 4000 and 1200 give 9200.
  for (const longdata_node* n = oldest; n != nullptr; n = n->next) total += n->len;
  return total;
}

void longdata_node::print(const longdata_node* oldest) {
  for (const longdata_node* n = oldest; n != nullptr; n = n->next) {
    tw::say(" longdata_node num=%i", n->num);
    tw::say("   size=%i\n", n->len);
    dump_bytes(" data:", n->buf, n->len);
  }
}

// ---- buffer pool -------------------------------------------------------------------

longdata_node* LongdataBufPool::getBuf(int size, LongdataBufPool* pool) {
  // Sizes below 1 get no buffer, so no zero-length array is ever made.
  if (size < 1) return nullptr;
  // bufPoolSP counts the stacked nodes, so the top of the stack is items[bufPoolSP - 1].
  if (pool != nullptr && pool->bufPoolSP > 0) {
    pool->bufPoolSP--;
    longdata_node* node = pool->items[pool->bufPoolSP];
    pool->items[pool->bufPoolSP] = nullptr;
    // A stacked node is reused only if its buffer holds at least size bytes. A smaller one is
    // deleted and a new node is made, so the stack shrinks by one.
    if (node->bufsize >= size) {
      tw::trace("BufPool:getbuf: bufPoolSP = %d, subtract one and return char buf from stack\n",
                pool->bufPoolSP);
      return node;
    }
    // Made for a smaller piece size: OCI would write past it.
    delete node;
  }
  tw::trace("BufPool:getbuf: bufPoolSP = %d, return new char buf\n",
            pool != nullptr ? pool->bufPoolSP : 0);
  // With nothrow, a failed allocation comes back as null instead of throwing.
  longdata_node* node = new (std::nothrow) longdata_node;
  if (node == nullptr) return nullptr;
  node->buf = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
  if (node->buf == nullptr) {
    delete node;
    return nullptr;
  }
  node->bufsize = size;
  return node;
}

void LongdataBufPool::releaseBuf(longdata_node* node, LongdataBufPool* pool) {
  // A full stack (kItems nodes) frees the node instead. pool must not be null here; release checks
  // for that before calling.
  if (pool->bufPoolSP >= kItems) {
    delete node;
    return;
  }
  node->next = nullptr;
  node->prev = nullptr;
  pool->items[pool->bufPoolSP] = node;
  tw::trace("BufPool:releaseBuf: bufPoolSP = %d, push char buf onto stack and add one\n",
            pool->bufPoolSP);
  pool->bufPoolSP++;
}

// ---- piecewise insert ----------------------------------------------------------------

sb4 icbfp(dvoid* ictxp, OCIBind* /*bindp*/, ub4 /*iter*/, ub4 /*index*/, dvoid** bufpp, ub4* alenp,
          ub1* piecep, dvoid** /*indpp*/) {
  // OCI calls this for each piece of a piecewise insert. It asks the Java cursor for the next
  // piece in one byte array and hands OCI that array's elements.
  auto* ctx = static_cast<insert_ctx*>(ictxp);
  JNIEnv* env = ctx->env;
  columndata* col = ctx->col;
  jobject cursor = ctx->cda->cursor_ref;
  tw::trace("*** ICBFP ***, *piecep=%s\n", pieceName(*piecep));

  if (ctx->jbytes == nullptr) {
    // The array is made on the first call and reused for every later piece of this context.
    ctx->jbytes = env->NewByteArray(col->piecelen + 4);
    if (ctx->jbytes == nullptr) {
      TW_ThrowOutOfMemoryError(env, "Out of memory");
      return OCI_ERROR;
    }
  } else if (ctx->buf != nullptr) {
    // The previous piece's elements are released, without copy back, before Java writes into the
    // array. They are taken again afterwards, so OCI sees what Java wrote.
    env->ReleaseByteArrayElements(ctx->jbytes, ctx->buf, JNI_ABORT);
    ctx->buf = nullptr;
  }

  jint n = env->CallIntMethod(cursor, twIds().getNextStreamBuffer, ctx->jbytes, col->colpos,
                              col->piecelen, col->input_stream_type);
  // The Java exception stays pending, and OCI is told to stop.
  if (env->ExceptionCheck()) {
    tw::trace("    Call to getNextStreamBuffer FAILED ... Returning OCI_ERROR\n");
    return OCI_ERROR;
  }
  // An answer below 1 (for example -1) means no more data: this piece becomes the last one, with
  // length 0.
  if (n < 1) {
    *piecep = OCI_LAST_PIECE;
    n = 0;
  }
  // The Java side may answer more than the array holds: OCI must never read
  // past it.
  jsize room = env->GetArrayLength(ctx->jbytes);
  // For example, piecelen 1000 makes a 1004-byte array, and an answer of 5000 is cut to 1004.
  if (n > room) n = room;
  ctx->buf = env->GetByteArrayElements(ctx->jbytes, nullptr);
  if (ctx->buf == nullptr) return OCI_ERROR;  // OutOfMemoryError pending
  if (tw::tracing()) dump_bytes("stream chunk", reinterpret_cast<unsigned char*>(ctx->buf), n);
  *bufpp = ctx->buf;
  *alenp = static_cast<ub4>(n);
  assignCdaCodes(env, cursor, ctx->cda);
  return OCI_CONTINUE;
}

void clean_longinsert_chain(JNIEnv* env, cdadata* cda) {
  if (cda == nullptr || cda->ins_tail == nullptr) return;
  while (longcol_node* node = longcol_node::dequeue(&cda->ins_head, &cda->ins_tail)) {
    // The node's pin keeps the column's record, and with it the context,
    // alive even when its Java object was finalized since the bind.
    columndata* col = node->col;
    // Only a column whose bind set up an insert context has an array and elements to free.
    if (col != nullptr && col->ctx != nullptr) {
      insert_ctx* ctx = col->ctx;
      // After the last piece, icbfp leaves buf pinned; it is released here without copy back.
      if (ctx->jbytes != nullptr && ctx->buf != nullptr) {
        if (tw::tracing()) {
          dump_bytes("+++  first 10 bytes ctx->buf", reinterpret_cast<unsigned char*>(ctx->buf),
                     std::min(10, col->piecelen));
        }
        env->ReleaseByteArrayElements(ctx->jbytes, ctx->buf, JNI_ABORT);
      }
      if (ctx->jbytes != nullptr) env->DeleteLocalRef(ctx->jbytes);
      delete ctx;
      col->ctx = nullptr;
    }
    delete node;
  }
}

int longBufferSize(JNIEnv* env, jobject cursor) {
  // A null env returns 0 without throwing; a null cursor throws and returns 0.
  if (env == nullptr || cursor == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return 0;
  }
  return env->GetIntField(cursor, twIds().selPieceLengthID);
}
