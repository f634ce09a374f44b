// Native methods of tarnwick.db.oci.OciConnection: library initialisation,
// logon and logoff, transaction control, break and blocking mode, error
// text, and the constant queries.
#include <jni.h>
#include <oci.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jni_util.h"
#include "support8.h"
#include "support_common.h"
#include "trace.h"

namespace {

// native_builddate returns this text; sizeof counts the terminating zero, so the length it reports
// is one less than sizeof.
constexpr char kBuildDate[] = "Feb  1 2000 12:42:10";

// Copies at most 255 bytes of a Java array into a zero-terminated buffer.
void copyText(JNIEnv* env, jbyteArray a, char (&out)[256]) {
  // Longer arrays are cut so that out[n] stays inside the 256-byte buffer. For example, a 300-byte
  // array gives n = 255, and the zero goes to out[255].
  jsize n = std::min<jsize>(env->GetArrayLength(a), 255);
  env->GetByteArrayRegion(a, 0, n, reinterpret_cast<jbyte*>(out));
  out[n] = '\0';
}

// The common checks: environment and object, then the connection record.
ldadata* checkedLda(JNIEnv* env, jobject self) {
  // With no env there is no way to throw, so only a null object raises NullPointerException. In
  // both cases the caller gets null and must return at once.
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return nullptr;
  }
  // A missing connection record becomes a NullPointerException here, so each caller only has to
  // test the returned pointer.
  ldadata* ld = twLda(env, self);
  if (ld == nullptr) TW_ThrowNullPointerException(env, "LDA not set");
  return ld;
}

// Copies value (without its zero) to the start of buf, or throws InternalError
// tooLong when buf is too short. Returns the bytes written.
jint copyOut(JNIEnv* env, jbyteArray buf, const char* value, const char* tooLong) {
  if (buf == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return 0;
  }
  // The count leaves out the terminating zero, so a 5-character value fits a 5-byte buffer. The
  // Java side gets no terminator and relies on the returned count.
  jsize n = static_cast<jsize>(strlen(value));
  if (env->GetArrayLength(buf) < n) {
    TW_ThrowInternalError(env, tooLong);
    return 0;
  }
  env->SetByteArrayRegion(buf, 0, n, reinterpret_cast<const jbyte*>(value));
  return n;
}

// Shared body of setNonBlockingMode (value 1) and setBlockingMode (value 0). It returns JNI_TRUE
// for any OCI status other than success, the convention the other natives use too.
jboolean nonBlocking(JNIEnv* env, jobject self, ub1 value) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  sword st =
      OCIAttrSet(ld->srvhp, OCI_HTYPE_SERVER, &value, 0, OCI_ATTR_NONBLOCKING_MODE, ld->errhp);
  // This runs whatever OCIAttrSet returned, so the Java object's error fields describe this call
  // even when it succeeded.
  assignLdaCodes(env, self);
  return st != OCI_SUCCESS;
}

}  // namespace

// ---- natives -------------------------------------------------------------------------

extern "C" {

// Runs the process-wide setup once, then prepares pool slot index for this connection and stores
// the slot record's handle in the Java object's int field.
JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciConnection_native_1initialize(
    JNIEnv* env, jobject self, jint index, jbyteArray nls, jboolean trace) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  tw::BridgeState& state = tw::BridgeState::instance();
  // The flag is tested first without the mutex so that calls after setup skip locking. It is
  // tested again under the lock because another thread may have finished setup in between.
  if (!state.inited()) {
    // Two threads making the first call at once run the one-time part one
    // after the other; the second finds it done.
    std::lock_guard<std::mutex> lock(state.initMutex());
    if (!state.inited()) {
      tw::say("+++ Tarnwick Native Layer for OCI 8.x (BETA-2)\n");
      if (trace) state.setTracing(true);
      // If the field lookup fails, setInited is not reached, so a later call retries the whole
      // one-time part.
      if (tw_init_fid(env, self) != 0) return;
      twPublishIds();
      tw_init_nls(env, self, nls);
      OCIInitialize(OCI_THREADED, nullptr, nullptr, nullptr, nullptr);
      state.setInited();
    }
  }
  // The pool holds kLdaPoolSize records; any other index would address
  // memory outside it.
  if (index < 0 || index >= kLdaPoolSize) {
    // 96 bytes hold the message text together with two int values printed at full width.
    char msg[96];
    snprintf(msg, sizeof msg, "LDA pool index %d is outside 0 to %d", static_cast<int>(index),
             kLdaPoolSize - 1);
    TW_ThrowByName(env, "java/lang/IndexOutOfBoundsException", msg);
    return;
  }
  // construct() runs on every initialize, including for a slot an earlier connection used.
  ldadata& ld = ldapoolAt(index);
  ld.construct();
  // An exception left by the NLS setting must reach the caller, but no JNI
  // call may run while it is pending: hold it across the field store.
  tw::LocalRef<jthrowable> pending(env, env->ExceptionOccurred());
  // SetIntField may not run while an exception is pending. The exception is cleared here, and the
  // local reference keeps it for the rethrow after the store.
  if (pending) env->ExceptionClear();
  // The Java field receives the handle of the reset record, not the pool index.
  env->SetIntField(self, twIds().logondata32iD, ld.reset()->handle);
  if (pending) env->Throw(pending.get());
}

// Writes the four bytes of the OCI8 tag without a terminator and returns 4. A buffer shorter than
// 4 bytes gets InternalError, and nothing is written to it.
JNIEXPORT jint JNICALL
Java_tarnwick_db_oci_OciConnection_native_1oci_1api_1version(JNIEnv* env, jobject, jbyteArray buf) {
  if (buf == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return 0;
  }
  if (env->GetArrayLength(buf) < 4) {
    TW_ThrowInternalError(env, "oci_api_version setting is too long");
    return 0;
  }
  env->SetByteArrayRegion(buf, 0, 4, reinterpret_cast<const jbyte*>("OCI8"));
  return 4;
}

// When NLS_LANG is unset, this returns 0 and leaves buf untouched. Otherwise it returns the byte
// count written by copyOut.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_native_1get_1nls_1lang(JNIEnv* env,
                                                                                 jobject,
                                                                                 jbyteArray buf) {
  const char* v = getenv("NLS_LANG");
  if (v == nullptr) return 0;
  return copyOut(env, buf, v, "NLS_LANG setting is too long");
}

// Same contract as native_get_nls_lang, applied to NLS_NCHAR.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_native_1get_1nls_1nchar(JNIEnv* env,
                                                                                  jobject,
                                                                                  jbyteArray buf) {
  const char* v = getenv("NLS_NCHAR");
  if (v == nullptr) return 0;
  return copyOut(env, buf, v, "NLS_NCHAR setting is too long");
}

// All three texts are checked for null before anything is copied. The blocking flag is ignored,
// and JNI_TRUE means the logon did not succeed.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1loginwithblock(
    JNIEnv* env, jobject self, jbyteArray user, jbyteArray password, jbyteArray server,
    jboolean /*blocking: no effect*/) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return JNI_FALSE;
  }
  if (user == nullptr) {
    TW_ThrowNullPointerException(env, "Null username String");
    return JNI_FALSE;
  }
  if (password == nullptr) {
    TW_ThrowNullPointerException(env, "Null password String");
    return JNI_FALSE;
  }
  if (server == nullptr) {
    TW_ThrowNullPointerException(env, "Null server String");
    return JNI_FALSE;
  }
  ldadata* ld = twLda(env, self);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA not set");
    return JNI_FALSE;
  }
  // Each text is cut at 255 bytes, so a longer user name logs on with only its first 255 bytes.
  char u[256], p[256], s[256];
  copyText(env, user, u);
  copyText(env, password, p);
  copyText(env, server, s);
  // The password is a secret: the trace shows that one was given, never its text.
  tw::trace("+++ login: '%s/****@%s'\n", u, s);
  tw::trace("    user=%s\n", u);
  tw::trace("    passwd=****\n");
  tw::trace("    srvr=%s\n", s);
  // login receives the three zero-terminated copies. Its status is traced and decides the return
  // value, after the error fields have been stored.
  sword status = ld->login(u, p, s);
  // The copy of the password does not outlive the call.
  volatile char* wipe = p;
  // Stores through a volatile pointer count as observable, so the compiler keeps them even though
  // p is never read again.
  for (size_t i = 0; i < sizeof p; i++) wipe[i] = 0;
  assignLdaCodes(env, self);
  tw::trace("    back from login, retvali %d\n", static_cast<int>(status));
  return status != OCI_SUCCESS;
}

// Makes no OCI call at all. It only traces, and the constant JNI_TRUE tells the Java caller the
// logon failed.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1loginnoblock(JNIEnv*, jobject,
                                                                                   jbyteArray,
                                                                                   jbyteArray,
                                                                                   jbyteArray) {
  tw::trace("*** loginnoblock ***\n");
  tw::trace("      uses old OCI7 call orlon.  No replacement for OCI8 \n");
  tw::trace("        quitting\n");
  return JNI_TRUE;
}

// Returns JNI_FALSE whatever logoff did. The outcome shows only in the error fields that
// assignLdaCodes stores.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1logout(JNIEnv* env,
                                                                             jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  ld->logoff();
  assignLdaCodes(env, self);
  return JNI_FALSE;
}

// The commit status is reported only through the return value; this method stores no error fields.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1commit(JNIEnv* env,
                                                                             jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  tw::trace("*** OCITransCommit ***\n");
  return OCITransCommit(ld->svchp, ld->errhp, OCI_DEFAULT) != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1rollback(JNIEnv* env,
                                                                               jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  tw::trace("*** OCITransRollback ***\n");
  sword st = OCITransRollback(ld->svchp, ld->errhp, OCI_DEFAULT);
  tw::trace("rollback result %d\n", static_cast<int>(st));
  assignLdaCodes(env, self);
  return st != OCI_SUCCESS;
}

// The flag is only recorded here. OciCursor.exec reads it and, when it is 1, executes with
// OCI_COMMIT_ON_SUCCESS.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1autoCommitOn(JNIEnv* env,
                                                                                   jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  ld->autocommit = 1;
  return JNI_FALSE;
}

// Clearing the flag makes later OciCursor.exec calls run in OCI_DEFAULT mode, so changes wait for
// an explicit commit.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1autoCommitOff(JNIEnv* env,
                                                                                    jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  ld->autocommit = 0;
  assignLdaCodes(env, self);
  return JNI_FALSE;
}

// Sends a break on the connection's service context. It returns JNI_TRUE when OCIBreak does not
// succeed.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1obreak(JNIEnv* env,
                                                                             jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  tw::trace("*** Connection:  OCIBreak ***\n");
  return OCIBreak(ld->svchp, ld->errhp) != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL
Java_tarnwick_db_oci_OciConnection_native_1setNonBlockingMode(JNIEnv* env, jobject self) {
  return nonBlocking(env, self, 1);
}

JNIEXPORT jboolean JNICALL
Java_tarnwick_db_oci_OciConnection_native_1setBlockingMode(JNIEnv* env, jobject self) {
  return nonBlocking(env, self, 0);
}

// Reads the server handle's mode attribute and returns JNI_TRUE only when OCI answers 1.
JNIEXPORT jboolean JNICALL
Java_tarnwick_db_oci_OciConnection_native_1isNonBlockingMode(JNIEnv* env, jobject self) {
  ldadata* ld = checkedLda(env, self);
  if (ld == nullptr) return JNI_FALSE;
  // The starting value is neither 0 nor 1, so a failed OCIAttrGet gives JNI_FALSE.
  ub1 value = 157;  // stays so when OCI does not answer
  OCIAttrGet(ld->srvhp, OCI_HTYPE_SERVER, &value, nullptr, OCI_ATTR_NONBLOCKING_MODE, ld->errhp);
  assignLdaCodes(env, self);
  return value == 1;
}

// Fills buf with the text of the first error record held by the connection's error handle. It
// returns the length up to the first zero or the array's size; the code and flag arguments are not
// used.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_native_1getError(
    JNIEnv* env, jobject self, jint /*code*/, jboolean /*flag*/, jbyteArray buf) {
  if (env == nullptr || self == nullptr || buf == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return 0;
  }
  ldadata* ld = twLda(env, self);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA not set");
    return 0;
  }
  tw::ByteElements text(env, buf);
  if (text.data() == nullptr) return 0;  // OutOfMemoryError pending
  sb4 code = 0;
  jsize size = text.size();
  if (size > 0) {
    // The text starts as zero, so a failing OCIErrorGet yields length 0 instead of whatever bytes
    // the array held.
    text.data()[0] = 0;
    OCIErrorGet(ld->errhp, 1, nullptr, &code, reinterpret_cast<OraText*>(text.data()),
                static_cast<ub4>(size), OCI_HTYPE_ERROR);
  }
  // strnlen is bounded by size because OCI may fill the whole array without a terminator. In that
  // case len equals size, and no zero is written past the end.
  size_t len = strnlen(text.chars(), static_cast<size_t>(size));
  if (len < static_cast<size_t>(size)) text.chars()[len] = '\0';
  tw::trace("ERRCODE %d\n", static_cast<int>(code));
  tw::trace("ERRMESG %.*s\n", static_cast<int>(len), text.chars());
  text.commit();
  return static_cast<jint>(len);
}

// Checks every argument and stores the connection's error fields, then throws SQLException on
// every path that reaches the end.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciConnection_native_1describeParams(
    JNIEnv* env, jobject self, jobject schema, jbyteArray name) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return JNI_FALSE;
  }
  if (schema == nullptr) {
    TW_ThrowNullPointerException(env, "OciSchema not set");
    return JNI_FALSE;
  }
  if (name == nullptr) {
    TW_ThrowNullPointerException(env, "Parameter not set");
    return JNI_FALSE;
  }
  if (twLda(env, self) == nullptr) {
    TW_ThrowNullPointerException(env, "LDA not set");
    return JNI_FALSE;
  }
  assignLdaCodes(env, self);
  // Describing a stored procedure's parameters is not available: report it to
  // the caller instead of ending the Java server process.
  TW_ThrowSQLException(env,
                       "describing stored procedure parameters is not supported "
                       "by this driver");
  return JNI_FALSE;
}

// Copies as much of the text as fits, including its zero when there is room. The return value is
// the full text length without the zero, even when buf is shorter.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_native_1builddate(JNIEnv* env, jobject,
                                                                            jbyteArray buf) {
  if (buf == nullptr) {
    TW_ThrowNullPointerException(env, "JNIEnv");
    return 0;
  }
  jsize n = std::min<jsize>(env->GetArrayLength(buf), sizeof kBuildDate);
  env->SetByteArrayRegion(buf, 0, n, reinterpret_cast<const jbyte*>(kBuildDate));
  return static_cast<jint>(sizeof kBuildDate - 1);
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_native_1clibversion(JNIEnv*, jobject) {
  return 30;
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_ociMajorVersion(JNIEnv*, jobject) {
  return 8;
}

// This is the same kLdaPoolSize bound that native_initialize checks slot indexes against, so Java
// can validate an index before calling.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_lda_1pool_1size(JNIEnv*, jobject) {
  return kLdaPoolSize;
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciConnection_cda_1pool_1size(JNIEnv*, jobject) {
  return 4096;
}

// Releases nothing. It only raises NullPointerException when env is present and the object is
// null.
JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciConnection_native_1finalize(JNIEnv* env,
                                                                           jobject self) {
  if (env != nullptr && self == nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
}

}  // extern "C"
