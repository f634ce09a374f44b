// Argument checks shared by the OciCursor natives. Each throws the
// NullPointerException of the bridge's vocabulary and returns null (false)
// when its check fails.
#ifndef TARNWICK_ORALAYER_CURSOR_JNI_H_
#define TARNWICK_ORALAYER_CURSOR_JNI_H_

#include <jni.h>

#include "support8.h"
#include "support_common.h"

namespace tw {

// "JNIEnv" when the environment or this is null.
inline bool envOk(JNIEnv* env, jobject self) {
  if (env != nullptr && self != nullptr) return true;
  if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
  return false;
}

// "CDA is null" when the cursor has no record.
inline cdadata* cdaOf(JNIEnv* env, jobject self) {
  cdadata* cda = twCda(env, self);
  if (cda == nullptr) TW_ThrowNullPointerException(env, "CDA is null");
  return cda;
}

// "COLDATA is null" when the column has no record.
inline columndata* colOf(JNIEnv* env, jobject col) {
  columndata* c = twCol(env, col);
  if (c == nullptr) TW_ThrowNullPointerException(env, "COLDATA is null");
  return c;
}

// The checks of a native with a column argument, in their order: "JNIEnv",
// "COL is null", "CDA is null", "COLDATA is null".
inline bool cursorAndColumn(JNIEnv* env, jobject self, jobject col, cdadata** cda, columndata** c) {
  if (!envOk(env, self)) return false;
  if (col == nullptr) {
    TW_ThrowNullPointerException(env, "COL is null");
    return false;
  }
  if ((*cda = cdaOf(env, self)) == nullptr) return false;
  return (*c = colOf(env, col)) != nullptr;
}

}  // namespace tw

#endif  // TARNWICK_ORALAYER_CURSOR_JNI_H_
