// Native methods of tarnwick.db.oci.OciLob: one CLOB or BLOB locator per LOB
// object, its length and character set, and reads and writes in bytes or in
// UCS-2 characters, in one piece or in pieces driven by the Java side.
#include <jni.h>
#include <oci.h>

#include <new>

#include "jni_util.h"
#include "support8.h"
#include "support_common.h"
#include "trace.h"

extern "C" {

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciLob_initialize(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  if (!twIdsReady()) {
    // The record's field is not known before the driver is initialised.
    TW_ThrowInternalError(env, "OciConnection.native_initialize has not run");
    return;
  }
  tw::trace("^^^^^^^^^^^^^^ OciLob_initialize: create new lobdata object\n");
  auto* rec = new (std::nothrow) lobdata;
  if (rec == nullptr || !twAttachLob(env, self, rec)) {
    delete rec;
    TW_ThrowOutOfMemoryError(env, "OciLob_initialize Out of memory");
  }
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciLob_allocLob(JNIEnv* env, jobject self,
                                                                jobject conn) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return JNI_TRUE;
  }
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "CONN is null");
    return JNI_FALSE;
  }
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA is null");
    return JNI_TRUE;
  }
  lobdata* lob = twLob(env, self);
  if (lob == nullptr) {
    TW_ThrowNullPointerException(env, "LOBDATA is null");
    return JNI_TRUE;
  }
  // An earlier locator is not freed: a column bound with this LOB may still
  // refer to it.
  sword st = OCIDescriptorAlloc(ld->envhp, reinterpret_cast<void**>(&lob->lobloc), OCI_DTYPE_LOB,
                                0, nullptr);
  tw::trace("^^^^^^^^^^^^^^ OciLob_allocLob: LOBLocator address is: %p\n",
            static_cast<void*>(lob->lobloc));
  if (st == OCI_SUCCESS) return JNI_FALSE;
  assignLobCodes(env, self, conn);
  return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciLob_native_1finalize(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  lobdata* lob = twDetachLob(env, self);
  if (lob == nullptr) return;
  if (lob->lobloc != nullptr) OCIDescriptorFree(lob->lobloc, OCI_DTYPE_LOB);
  delete lob;
}

}  // extern "C"
