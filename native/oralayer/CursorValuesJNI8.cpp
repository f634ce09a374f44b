// Native methods of tarnwick.db.oci.OciCursor that hand the values of the
// last fetch to Java: fixed-size values by row out of the column's per-row
// buffers, LONG values piece by piece out of the column's piece chain.
#include <jni.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cursor_jni.h"
#include "support8.h"
#include "support_common.h"
#include "trace.h"

// Declared here so getLongDataLength can call the isBlobColumn native as a plain C function before
// it takes any lock of its own.
extern "C" JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_isBlobColumn(JNIEnv* env,
                                                                                  jobject self,
                                                                                  jobject col);

namespace {

// A row number outside the column's arrays must never be read: it throws
// IndexOutOfBoundsException instead.
void throwBadRow(JNIEnv* env, const columndata* c, jint row) {
  // 96 bytes hold the fixed text and two ints, and snprintf cuts rather than overruns; row -1 of a
  // 10-row column reads "row -1 is not one of the column's 10 rows".
  char msg[96];
  snprintf(msg, sizeof msg, "row %d is not one of the column's %d rows", static_cast<int>(row),
           c->arraysize);
  TW_ThrowByName(env, "java/lang/IndexOutOfBoundsException", msg);
}

// The checks of every value native, then the row. Inline, with every look-up
// it makes: it runs once for every value a query hands over.
// Only the column is locked: these natives read nothing of the cursor's record.
inline bool checked(JNIEnv* env, jobject self, jobject col, jint row, tw::RecordLock* column,
                    columndata** c) {
  // On success *column holds the column's lock and *c its record; both stay valid until the
  // caller's RecordLock goes out of scope.
  if (!tw::cursorHasColumn(env, self, col, column, c)) return false;
  // Only 0 to arraysize-1 pass: with arraysize 10, row 9 is read and row 10 or -1 throws.
  if (row >= 0 && row < (*c)->arraysize) return true;
  throwBadRow(env, *c, row);
  return false;
}

// The bytes of row `row` in the value buffer that lie inside it: at most
// buflen, fewer when the buffer is shorter (a column that was never defined).
const unsigned char* rowBytes(const columndata* c, jint row, int* avail) {
  // The product is taken in 64 bits so that a large row times buflen cannot wrap: row 100000 with
  // buflen 40000 is 4,000,000,000, past any int.
  int64_t off = static_cast<int64_t>(row) * c->buflen;
  // A null buffer, a non-positive buflen or a row starting at or past the buffer's end yield null
  // and 0, so callers copy nothing.
  if (c->valuebuf == nullptr || c->buflen <= 0 || off >= c->valuebuf_size) {
    *avail = 0;
    return nullptr;
  }
  *avail = static_cast<int>(std::min<int64_t>(c->buflen, c->valuebuf_size - off));
  return c->valuebuf + off;
}

void put(JNIEnv* env, jbyteArray result, const unsigned char* p, int n) {
  // A count of zero or less skips the JNI call, so the null pointer rowBytes returns for an empty
  // row is never handed on.
  if (n > 0) env->SetByteArrayRegion(result, 0, n, reinterpret_cast<const jbyte*>(p));
}

// Shared body of the two LONG getters. Each call takes one piece off the front of the column's
// chain and copies it whole; once the chain is empty it returns 0 with nothing written.
jint longValue(JNIEnv* env, jobject self, jobject col, jint offset, jbyteArray result,
               const char* heading, const char* dumpLabel, const char* tooShort) {
  if (result == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return 0;
  }
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  // Unlike the fixed-size getters, the cursor's record is locked too, because the piece is
  // returned to the cursor's buffer pool.
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return 0;
  tw::trace("%s\n", heading);
  tw::trace("    offset = %d\n", static_cast<int>(offset));
  longdata_node* piece = longdata_node::dequeue(&c->longbuf_head, &c->longbuf_tail);
  if (piece == nullptr) return 0;
  jint n = 0;
  // A piece longer than the array is not split: the error is thrown and 0 returned.
  if (env->GetArrayLength(result) < piece->len) {
    TW_ThrowInternalError(env, tooShort);
  } else {
    put(env, result, piece->buf, piece->len);
    if (tw::tracing()) dump_bytes(dumpLabel, piece->buf, piece->len);
    n = piece->len;
  }
  // The piece goes back to the pool on both paths, so it is never handed out a second time.
  longdata_node::release(piece, cda->longdata_bufpool);
  return n;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getDateValue(JNIEnv* env, jobject self,
                                                                   jobject col, jint row,
                                                                   jbyteArray result) {
  if (result == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return 0;
  }
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0;
  int avail;
  const unsigned char* p = rowBytes(c, row, &avail);
  // Oracle's internal DATE form is 7 bytes. The copy is also limited by what the row holds and by
  // the array's length, and 1 is returned even when avail is 0 and nothing was copied.
  put(env, result, p, std::min({7, avail, static_cast<int>(env->GetArrayLength(result))}));
  return 1;
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getReturnCode(JNIEnv* env, jobject self,
                                                                    jobject col, jint row) {
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0;
  tw::trace("~~~~~~~~~~~~~~~~~~ getReturnCode: about to return col->retcodevect for recnum %d\n",
            static_cast<int>(row));
  // row was bounded by checked, so the index stays inside the column's arrays.
  return c->retcodevect[row];
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getByteValue(JNIEnv* env, jobject self,
                                                                   jobject col, jint row,
                                                                   jbyteArray result) {
  if (result == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return 0;
  }
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0;
  // An indicator of -1 marks a NULL: 0 is returned and the array is left untouched.
  if (c->indp[row] == -1) return 0;
  // The per-row returned length is used only when a length vector exists and buflen is at most
  // 65535; otherwise the whole buflen is taken. Example: buflen 100, returned length 12, array of
  // 50 gives 12 bytes.
  int len = (c->retlenvect != nullptr && c->buflen <= 65535) ? c->retlenvect[row] : c->buflen;
  int avail;
  const unsigned char* p = rowBytes(c, row, &avail);
  int n = std::min({len, avail, static_cast<int>(env->GetArrayLength(result))});
  put(env, result, p, n);
  return n;
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getStringValue(JNIEnv* env, jobject self,
                                                                     jobject col, jint row,
                                                                     jbyteArray result) {
  if (result == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return 0;
  }
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0;
  int avail;
  const unsigned char* p = rowBytes(c, row, &avail);
  if (tw::tracing()) {
    tw::say("*** getStringValue buflen=%d row=%d indicator=%d returncode=%d\n", c->buflen,
            static_cast<int>(row), c->indp[row], c->retcodevect[row]);
    if (c->valuebuf == nullptr) {
      tw::say("null pointer\n");
    } else {
      dump_bytes("bytes", p, static_cast<int>(strnlen(reinterpret_cast<const char*>(p), avail)));
    }
  }
  // A NULL answers -1, so Java can tell it from an empty string, which answers 0.
  if (c->indp[row] == -1) return -1;
  // The text ends at its zero, and never beyond the row.
  jint len = p != nullptr ? static_cast<jint>(strnlen(reinterpret_cast<const char*>(p), avail)) : 0;
  // The text is never cut to fit: a short array gets an exception and 0.
  if (env->GetArrayLength(result) < len) {
    TW_ThrowNullPointerException(env, "Null array");
    return 0;
  }
  put(env, result, p, len);
  return len;
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getIntegerValue(JNIEnv* env, jobject self,
                                                                      jobject col, jint row) {
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0;
  // A NULL reads as 0, the same as a stored zero, so only getIndicator tells the two apart.
  return c->indp[row] == -1 ? 0 : c->intvals[row];
}

JNIEXPORT jdouble JNICALL Java_tarnwick_db_oci_OciCursor_getDoubleValue(JNIEnv* env, jobject self,
                                                                        jobject col, jint row) {
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0.0;
  // As with integers, a NULL reads as 0.0.
  return c->indp[row] == -1 ? 0.0 : c->dblvals[row];
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getIndicator(JNIEnv* env, jobject self,
                                                                   jobject col, jint row) {
  tw::RecordLock column;
  columndata* c;
  if (!checked(env, self, col, row, &column, &c)) return 0;
  // The raw indicator; -1 is the value the getters here treat as NULL.
  return c->indp[row];
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getLongDataLength(JNIEnv* env, jobject self,
                                                                        jobject col) {
  // Non-blob columns answer -10 before either record is locked.
  if (!Java_tarnwick_db_oci_OciCursor_isBlobColumn(env, self, col)) {
    // A check of isBlobColumn may have thrown: the caller sees it with -10.
    return -10;
  }
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return 0;
  // The size is taken from the tail of the chain, read under both locks.
  return longdata_node::getlongsize(c->longbuf_tail);
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getLongByteValue(JNIEnv* env, jobject self,
                                                                       jobject col, jint offset,
                                                                       jbyteArray result) {
  // The piece's bytes are copied as they are; only the trace heading and error text differ from
  // getLongStringValue.
  return longValue(env, self, col, offset, result, "*** OciCursor getLongByteValue ***",
                   "getLongByteValue data",
                   " in getLongByteValue: data buffer larger than passed in buffer");
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_getLongStringValue(JNIEnv* env, jobject self,
                                                                         jobject col, jint offset,
                                                                         jbyteArray result) {
  return longValue(env, self, col, offset, result, "*** OciCursor getLongStringValue ***",
                   "getLongStringValue data",
                   " in getLongStringValue: data buffer larger than passed in buffer");
}

}  // extern "C"
