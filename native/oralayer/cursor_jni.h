// Argument checks and record locks shared by the OciCursor natives. Each check
// throws the NullPointerException of the bridge's vocabulary and returns null
// (false) when it fails; each record found stays locked until the caller's
// RecordLock goes out of scope.
#ifndef TARNWICK_ORALAYER_CURSOR_JNI_H_
#define TARNWICK_ORALAYER_CURSOR_JNI_H_

#include <jni.h>

#include <vector>

#include "handle_table.h"
#include "support8.h"
#include "support_common.h"

namespace tw {

// "JNIEnv" when the environment or this is null.
inline bool envOk(JNIEnv* env, jobject self) {
  if (env != nullptr && self != nullptr) return true;
  if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
  return false;
}

// The cursor's record, locked into *lock; "CDA is null" when it has none.
inline cdadata* cdaOf(JNIEnv* env, jobject self, RecordLock* lock) {
  *lock = twLockCda(env, self);
  if (!*lock) TW_ThrowNullPointerException(env, "CDA is null");
  return lock->as<cdadata>();
}

// The column's record, locked into *lock (filled in place: this runs once
// for every value a query hands over); "COLDATA is null" when it has none.
inline columndata* colOf(JNIEnv* env, jobject col, RecordLock* lock) {
  lock->unlock();
  detail::lockRecord(env, col, &TwJavaIds::coldata32iD, RecordKind::kColumn, lock);
  if (!*lock) TW_ThrowNullPointerException(env, "COLDATA is null");
  return lock->as<columndata>();
}

// The checks of a native with a column argument, in their order: "JNIEnv",
// "COL is null", "CDA is null", "COLDATA is null". Locks the cursor, then
// the column.
inline bool cursorAndColumn(JNIEnv* env, jobject self, jobject col, RecordLock* cdaLock,
                            cdadata** cda, RecordLock* colLock, columndata** c) {
  if (!envOk(env, self)) return false;
  if (col == nullptr) {
    TW_ThrowNullPointerException(env, "COL is null");
    return false;
  }
  if ((*cda = cdaOf(env, self, cdaLock)) == nullptr) return false;
  return (*c = colOf(env, col, colLock)) != nullptr;
}

// The same checks for a native that reads only the column's memory: the
// cursor's record must exist, but only the column is locked.
inline bool cursorHasColumn(JNIEnv* env, jobject self, jobject col, RecordLock* colLock,
                            columndata** c) {
  if (!envOk(env, self)) return false;
  if (col == nullptr) {
    TW_ThrowNullPointerException(env, "COL is null");
    return false;
  }
  if (!twHasCda(env, self)) {
    TW_ThrowNullPointerException(env, "CDA is null");
    return false;
  }
  return (*c = colOf(env, col, colLock)) != nullptr;
}

// Pins a record whose memory is handed to the cursor's statement handle, once.
// REQUIRES: the cursor's and the record's locks held.
void handOver(std::vector<RecordPin>* handed, const RecordLock& rec);

// Locks every record the cursor's statement was handed (nested cursors, then
// columns, each in slot order) into *locks, so that OCI can use their memory
// for the call. When one of them was finalized meanwhile, throws
// NullPointerException ("Null Cursor" for a nested cursor, "COLDATA is null"
// for a column) and returns false: the statement is not run.
// REQUIRES: the cursor's lock held.
bool lockHanded(JNIEnv* env, const cdadata* cda, std::vector<RecordLock>* locks);

}  // namespace tw

#endif  // TARNWICK_ORALAYER_CURSOR_JNI_H_
