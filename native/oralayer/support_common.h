// The bridge frame shared by all natives: the exception helpers, class lookup
// through the caller's class loader, the one-time lookup of the Java driver
// classes' members, and the NLS_LANG setting.
#ifndef TARNWICK_ORALAYER_SUPPORT_COMMON_H_
#define TARNWICK_ORALAYER_SUPPORT_COMMON_H_

#include <jni.h>

#include "bridge_state.h"

extern "C" {
// The TW_Throw helpers are exported from the library (JNIEXPORT) beside the
// natives. Throws a new exception of the class named in slash form with
// message msg. Any exception already pending is cleared first: the new one
// replaces it.
JNIEXPORT void TW_ThrowByName(JNIEnv* env, const char* name, const char* msg);
JNIEXPORT void TW_ThrowNullPointerException(JNIEnv* env, const char* msg);
JNIEXPORT void TW_ThrowNoSuchFieldException(JNIEnv* env, const char* msg);
JNIEXPORT void TW_ThrowClassNotFoundException(JNIEnv* env, const char* msg);
JNIEXPORT void TW_ThrowNoSuchMethodError(JNIEnv* env, const char* msg);
JNIEXPORT void TW_ThrowInternalError(JNIEnv* env, const char* msg);
JNIEXPORT void TW_ThrowOutOfMemoryError(JNIEnv* env, const char* msg);
JNIEXPORT void TW_ThrowSQLException(JNIEnv* env, const char* msg);

// Loads a class (name in slash form) through the class loader of obj's class,
// so that driver classes are found when the driver came from an application
// class loader. Returns a local reference, or null with an exception pending.
jclass TW_FindClass(JNIEnv* env, jobject obj, const char* name);
}

// The looked-up members. Valid only once twIdsReady() is true. Inline: every
// native reads them, many once per value.
inline const TwJavaIds& twIds() { return tw::BridgeState::instance().ids(); }
inline bool twIdsReady() { return tw::BridgeState::instance().idsReady(); }

// Looks up every member of the Java contract through the calling connection
// object, stopping at the first one missing with the exception of its row.
// Returns 0 when all were found, -1 with an exception pending otherwise.
// REQUIRES: called only from the once-only part of native_initialize.
int tw_init_fid(JNIEnv* env, jobject conn);
// Marks the looked-up members as ready for every other native.
void twPublishIds();

// Sets NLS_LANG in the process environment from the byte array (null: only
// traces the current value). A value over 71 bytes throws InternalError.
void tw_init_nls(JNIEnv* env, jobject obj, jbyteArray nls);

#endif  // TARNWICK_ORALAYER_SUPPORT_COMMON_H_
