// Native methods of tarnwick.db.oci.OciLob: one CLOB or BLOB locator per LOB
// object, its length and character set, and reads and writes in bytes or in
// UCS-2 characters, in one piece or in pieces driven by the Java side.
#include <jni.h>
#include <oci.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "jni_util.h"
#include "support8.h"
#include "support_common.h"
#include "trace.h"

namespace {

// Character-set id the three UCS-2 methods pass to OCI in place of the caller's csid; their buffer
// lengths in bytes are character counts times 2.
constexpr ub2 kUcs2Id = 1000;

// Which of the common checks failed: each method answers each with its own
// return value.
enum class Check { kOk, kEnv, kConn, kLda };

// The environment and the object ("JNIEnv"), then the connection argument
// ("CONN is null") and its record ("LDA is null").
Check checkConn(JNIEnv* env, jobject self, jobject conn, ldadata** ld) {
  // With a null env nothing can be thrown, so only the kEnv result reports it.
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return Check::kEnv;
  }
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "CONN is null");
    return Check::kConn;
  }
  *ld = twLda(env, conn);
  // The connection object exists but carries no record.
  if (*ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA is null");
    return Check::kLda;
  }
  return Check::kOk;
}

// The LOB's record, or null after NullPointerException "LOBDATA is null": a
// LOB object that was never initialized, or was finalized, has none.
// The record stays locked in *held for the length of the call.
lobdata* lobRecord(JNIEnv* env, jobject self, tw::RecordLock* held) {
  *held = twLockLob(env, self);
  // The test is on the lock itself; when it holds nothing, as<lobdata>() gives the null that
  // callers check.
  if (!*held) TW_ThrowNullPointerException(env, "LOBDATA is null");
  return held->as<lobdata>();
}

void throwIllegalArgument(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/IllegalArgumentException", msg);
}

// OCI takes offsets, amounts and buffer lengths as unsigned 32-bit numbers.
// A value outside 0..4294967295 is refused: cut to its low 32 bits it would
// read or write somewhere else than asked.
bool toUb4(JNIEnv* env, const char* method, const char* what, jlong v, ub4* out) {
  // 0 and 4294967295 pass; -1 and 4294967296 throw IllegalArgumentException, so nothing is
  // silently cut.
  if (v >= 0 && v <= static_cast<jlong>(UINT32_MAX)) {
    *out = static_cast<ub4>(v);
    return true;
  }
  char msg[128];
  snprintf(msg, sizeof msg, "%s: %s %" PRId64 " is outside 0 to 4294967295", method, what,
           static_cast<int64_t>(v));
  throwIllegalArgument(env, msg);
  return false;
}

// OCI reads or writes `n` elements of the Java array: they must be there.
bool fitsArray(JNIEnv* env, const char* method, const char* what, ub4 n, jsize length) {
  // The array's length is compared as unsigned: an amount of 10 against an 8-element array throws.
  if (n <= static_cast<ub4>(length)) return true;
  char msg[128];
  snprintf(msg, sizeof msg, "%s: %s %u is larger than the array (%d)", method, what,
           static_cast<unsigned>(n), static_cast<int>(length));
  throwIllegalArgument(env, msg);
  return false;
}

}  // namespace

extern "C" {

// Gives a Java OciLob its native record; the other natives here throw "LOBDATA is null" until it
// has run.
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
  // nothrow new turns an allocation failure into OutOfMemoryError instead of a C++ exception
  // crossing the JNI boundary.
  auto* rec = new (std::nothrow) lobdata;
  if (rec == nullptr || !twAttachLob(env, self, rec)) {
    // A record that could not be attached is deleted here, since no Java object owns it; deleting
    // null does nothing.
    delete rec;
    TW_ThrowOutOfMemoryError(env, "OciLob_initialize Out of memory");
  }
}

// JNI_FALSE means a new locator was allocated into the LOB's record; JNI_TRUE follows a thrown
// exception or an OCI failure.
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
  // Same lock as lobRecord, held until return so no other call sees the locator half-written.
  tw::RecordLock held = twLockLob(env, self);
  auto* lob = held.as<lobdata>();
  if (lob == nullptr) {
    TW_ThrowNullPointerException(env, "LOBDATA is null");
    return JNI_TRUE;
  }
  // An earlier locator is not freed: a column bound with this LOB may still
  // refer to it.
  sword st = OCIDescriptorAlloc(ld->envhp, reinterpret_cast<void**>(&lob->lobloc), OCI_DTYPE_LOB, 0,
                                nullptr);
  tw::trace("^^^^^^^^^^^^^^ OciLob_allocLob: LOBLocator address is: %p\n",
            static_cast<void*>(lob->lobloc));
  // On failure assignLobCodes is handed the LOB and connection objects before JNI_TRUE reports it.
  if (st == OCI_SUCCESS) return JNI_FALSE;
  assignLobCodes(env, self, conn);
  return JNI_TRUE;
}

// Gives this LOB its own locator, allocated fresh and filled by OCILobAssign from the locator of a
// fetched column. JNI_FALSE means success.
JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciLob_assignLobFromColumn(JNIEnv* env,
                                                                           jobject self,
                                                                           jobject conn,
                                                                           jobject column) {
  ldadata* ld = nullptr;
  // A null connection answers JNI_FALSE, any other failed check JNI_TRUE, each after an exception.
  switch (checkConn(env, self, conn, &ld)) {
    case Check::kOk:
      break;
    case Check::kConn:
      return JNI_FALSE;
    default:
      return JNI_TRUE;
  }
  // Locked in the bridge's order: the column, then the LOB.
  tw::RecordLock colHeld;
  // A null column leaves colHeld empty, which the check below reports as "COL is null".
  if (column != nullptr) colHeld = twLockCol(env, column);
  auto* col = colHeld.as<columndata>();
  if (col == nullptr) {
    TW_ThrowNullPointerException(env, "COL is null");
    return JNI_TRUE;
  }
  // The column has no locator to copy.
  if (col->lobloc == nullptr) {
    TW_ThrowNullPointerException(env, "SOURCE COLUMN LOBLOCATOR is null");
    return JNI_TRUE;
  }
  tw::RecordLock held = twLockLob(env, self);
  auto* lob = held.as<lobdata>();
  if (lob == nullptr) {
    TW_ThrowNullPointerException(env, "DEST LOBDATA is null");
    return JNI_TRUE;
  }
  OCILobLocator* fresh = nullptr;
  // OCILobAssign writes into an allocated destination locator, so one is made before it is called.
  if (OCIDescriptorAlloc(ld->envhp, reinterpret_cast<void**>(&fresh), OCI_DTYPE_LOB, 0, nullptr) !=
      OCI_SUCCESS) {
    TW_ThrowInternalError(env, "in assignLobFromColumn: OCIDescriptorAlloc FAILED");
    return JNI_TRUE;
  }
  // An earlier locator is not freed: a column bound with this LOB may still
  // refer to it.
  lob->lobloc = fresh;
  tw::trace("^^^^^^^^^^^^^^ assignLobFromColumn: source column LOBLocator: %p\n",
            static_cast<void*>(col->lobloc));
  tw::trace("^^^^^^^^^^^^^^ assignLobFromColumn: destination lobdata: %p\n",
            static_cast<void*>(lob));
  tw::trace("^^^^^^^^^^^^^^ assignLobFromColumn: destination LOBLocator: %p\n",
            static_cast<void*>(lob->lobloc));
  // The source locator is copied into the LOB's new descriptor; the column keeps its own.
  if (OCILobAssign(ld->envhp, ld->errhp, col->lobloc, &lob->lobloc) == OCI_SUCCESS) {
    return JNI_FALSE;
  }
  assignLobCodes(env, self, conn);
  return JNI_TRUE;
}

// Returns the OCI length: characters for a CLOB, bytes for a BLOB. The failure codes -1, 0 and 1
// share the range of real lengths, so callers tell them apart only by the pending exception.
JNIEXPORT jlong JNICALL Java_tarnwick_db_oci_OciLob_getLobLength(JNIEnv* env, jobject self,
                                                                 jobject conn) {
  ldadata* ld = nullptr;
  switch (checkConn(env, self, conn, &ld)) {
    case Check::kOk:
      break;
    case Check::kEnv:
      return -1;
    case Check::kConn:
      return 0;
    case Check::kLda:
      return 1;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  tw::trace("^^^^^^^ getLobLength: about to call OCILobGetLength\n");
  ub4 length = 0;
  // On OCI failure the error is handed to assignLobCodes and -1 returned, with no exception thrown
  // here.
  if (OCILobGetLength(ld->svchp, ld->errhp, lob->lobloc, &length) != OCI_SUCCESS) {
    tw::trace("OciLobGetLength FAILED ! \n");
    assignLobCodes(env, self, conn);
    return -1;
  }
  tw::trace("^^^^^^^ getLobLength: length is: %u\n", static_cast<unsigned>(length));
  return static_cast<jlong>(length);
}

// Same check codes as getLobLength; the id is what OCI reports for this locator.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciLob_getLobCharSetId(JNIEnv* env, jobject self,
                                                                   jobject conn) {
  ldadata* ld = nullptr;
  switch (checkConn(env, self, conn, &ld)) {
    case Check::kOk:
      break;
    case Check::kEnv:
      return -1;
    case Check::kConn:
      return 0;
    case Check::kLda:
      return 1;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  tw::trace("^^^^^^^ getLobCharSetId: about to call OCILobGetCharSetId\n");
  ub2 id = 0;
  if (OCILobCharSetId(ld->envhp, ld->errhp, lob->lobloc, &id) != OCI_SUCCESS) {
    tw::trace("OciLobGetCharSetId FAILED !\n");
    assignLobCodes(env, self, conn);
    return -1;
  }
  tw::trace("^^^^^^^ getLobCharSetId: id is: %u\n", static_cast<unsigned>(id));
  return id;
}

// The form is OCI's character-set form of the locator, returned as read.
JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciLob_getLobCharSetForm(JNIEnv* env, jobject self,
                                                                     jobject conn) {
  ldadata* ld = nullptr;
  switch (checkConn(env, self, conn, &ld)) {
    case Check::kOk:
      break;
    case Check::kEnv:
      return -1;
    case Check::kConn:
      return 0;
    case Check::kLda:
      return 1;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  tw::trace("^^^^^^^ getLobCharSetForm: about to call OCILobGetCharSetForm\n");
  ub1 form = 0;
  if (OCILobCharSetForm(ld->envhp, ld->errhp, lob->lobloc, &form) != OCI_SUCCESS) {
    tw::trace("OciLobGetCharSetForm FAILED !\n");
    assignLobCodes(env, self, conn);
    return -1;
  }
  tw::trace("^^^^^^^ getLobCharSetForm: form is: %u\n", static_cast<unsigned>(form));
  return form;
}

// Reads up to `amount` from the 1-based `offset` into the byte array, limited to buflen bytes, and
// returns the amount OCI reports as read, or -1 after an error.
JNIEXPORT jlong JNICALL Java_tarnwick_db_oci_OciLob_getLobBuf(JNIEnv* env, jobject self,
                                                              jobject conn, jbyteArray buf,
                                                              jlong offset, jlong amount,
                                                              jlong buflen, jint csid, jint csfrm) {
  ldadata* ld = nullptr;
  switch (checkConn(env, self, conn, &ld)) {
    case Check::kOk:
      break;
    case Check::kEnv:
    // A null env or connection answers 0, a connection with no record 1.
    case Check::kConn:
      return 0;
    case Check::kLda:
      return 1;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  if (lob->lobloc == nullptr) {
    TW_ThrowInternalError(env, "getLobBuf:  lob->lobloc is null");
    return -1;
  }
  if (buf == nullptr) {
    TW_ThrowInternalError(env, "getLobBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  ub4 off = 0, amt = 0, bufl = 0;
  // The checks stop at the first bad value, which has already thrown.
  if (!toUb4(env, "getLobBuf", "offset", offset, &off) ||
      !toUb4(env, "getLobBuf", "amount", amount, &amt) ||
      !toUb4(env, "getLobBuf", "buffer length", buflen, &bufl) ||
      !fitsArray(env, "getLobBuf", "buffer length", bufl, env->GetArrayLength(buf))) {
    return -1;
  }
  // The array's elements are pinned for the read, and commit is called on both outcomes below.
  tw::ByteElements bytes(env, buf);
  if (bytes.data() == nullptr) {
    TW_ThrowInternalError(env, "getLobBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  // amt goes in as the amount asked for and comes back as the amount read; csid and csfrm are
  // passed through unchanged.
  sword st = OCILobRead(ld->svchp, ld->errhp, lob->lobloc, &amt, off, bytes.data(), bufl, nullptr,
                        nullptr, static_cast<ub2>(csid), static_cast<ub1>(csfrm));
  if (tw::tracing()) {
    tw::trace("++++++++++++ getLobBuf:  no condition checking yet *** retvali=%d\n",
              static_cast<int>(st));
    // The dump covers the whole buffer length, not just the bytes read.
    dump_bytes("Fetch data", reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(bufl));
    tw::trace("RETURN LEN %u\n", static_cast<unsigned>(amt));
  }
  bytes.commit();
  if (st == OCI_SUCCESS) return static_cast<jlong>(amt);
  assignLobCodes(env, self, conn);
  return -1;
}

// Writes from the byte array at a 1-based offset. piece carries OCI's piece code, so the Java side
// can write in one call or across several. The LOB's record is checked before the connection's.
JNIEXPORT jlong JNICALL Java_tarnwick_db_oci_OciLob_writeLobBuf(JNIEnv* env, jobject self,
                                                                jobject conn, jbyteArray buf,
                                                                jlong offset, jlong amount,
                                                                jlong bytelen, jint piece,
                                                                jint csid, jint csfrm) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return 0;
  }
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "CONN is null");
    return 0;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  if (lob->lobloc == nullptr) {
    TW_ThrowInternalError(env, "writeLobBuf:  lob->lobloc is null");
    return -1;
  }
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA is null");
    return 1;
  }
  if (buf == nullptr) {
    TW_ThrowInternalError(env, "writeLobBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  ub4 off = 0, amt = 0, len = 0;
  if (!toUb4(env, "writeLobBuf", "offset", offset, &off) ||
      !toUb4(env, "writeLobBuf", "amount", amount, &amt) ||
      !toUb4(env, "writeLobBuf", "byte length", bytelen, &len) ||
      !fitsArray(env, "writeLobBuf", "byte length", len, env->GetArrayLength(buf))) {
    return -1;
  }
  tw::ByteElements bytes(env, buf);
  if (bytes.data() == nullptr) {
    TW_ThrowInternalError(env, "writeLobBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  tw::trace("*** OCILobWrite             ***\n");
  tw::trace("    ub4loblen is            %u\n", static_cast<unsigned>(amt));
  tw::trace("    ub4offset is            %u\n", static_cast<unsigned>(off));
  tw::trace("    ub4bytelen is           %u\n", static_cast<unsigned>(len));
  tw::trace("    piece    is             %d\n", static_cast<int>(piece));
  // amt is the LOB amount and len the byte count of this buffer; both have been bounded to 32 bits
  // and len to the array.
  sword st = OCILobWrite(ld->svchp, ld->errhp, lob->lobloc, &amt, off, bytes.data(), len,
                         static_cast<ub1>(piece), nullptr, nullptr, static_cast<ub2>(csid),
                         static_cast<ub1>(csfrm));
  if (tw::tracing()) {
    tw::trace("++++++++++++ writeLobBuf:  no condition checking yet *** retvali=%d\n",
              static_cast<int>(st));
    dump_bytes("Write data", reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<int>(len));
    tw::trace("RETURN LEN %u\n", static_cast<unsigned>(len));
  }
  // The return is the byte count handed in, not amt as OCI updated it.
  if (st == OCI_SUCCESS) return static_cast<jlong>(len);
  assignLobCodes(env, self, conn);
  return -1;
}

// Reads up to `amount` characters as UCS-2 into a new String; the caller's csid is ignored. Any
// failure gives null with an exception pending.
JNIEXPORT jstring JNICALL Java_tarnwick_db_oci_OciLob_getLobUCS2Buf(JNIEnv* env, jobject self,
                                                                    jobject conn, jlong offset,
                                                                    jlong amount, jint /*csid*/,
                                                                    jint csfrm) {
  ldadata* ld = nullptr;
  if (checkConn(env, self, conn, &ld) != Check::kOk) return nullptr;
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return nullptr;
  if (lob->lobloc == nullptr) {
    TW_ThrowInternalError(env, "getLobBuf:  lob->lobloc is null");
    return nullptr;
  }
  ub4 off = 0, amt = 0;
  if (!toUb4(env, "getLobUCS2Buf", "offset", offset, &off) ||
      !toUb4(env, "getLobUCS2Buf", "amount", amount, &amt)) {
    return nullptr;
  }
  // The buffer's length in bytes is handed to OCI as a 32-bit number, and a
  // Java string holds fewer characters than that anyway.
  if (amt > INT32_MAX / 2) {
    throwIllegalArgument(env, "getLobUCS2Buf: amount is larger than a String can hold");
    return nullptr;
  }
  // Kept because OCI overwrites amt with the count read.
  const ub4 requested = amt;
  // At least one element, so an amount of 0 still gives a valid buffer; nothrow keeps failure
  // inside JNI.
  std::unique_ptr<jchar[]> chars(new (std::nothrow) jchar[std::max<ub4>(requested, 1)]);
  if (!chars) {
    TW_ThrowOutOfMemoryError(env, "Out of memory");
    return nullptr;
  }
  tw::trace("-------------- getLobUCS2Buf:  ub4loblen: %u\n", static_cast<unsigned>(amt));
  tw::trace("-------------- getLobUCS2Buf:  ub4offset: %u\n", static_cast<unsigned>(off));
  tw::trace("-------------- getLobUCS2Buf: bufbytelen: %u\n", static_cast<unsigned>(amt * 2));
  tw::trace("-------------- getLobUCS2Buf:  charSetId: %u\n", static_cast<unsigned>(kUcs2Id));
  // The buffer length is in bytes: 1000 characters give 2000, which the bound above keeps under
  // 2^31.
  sword st = OCILobRead(ld->svchp, ld->errhp, lob->lobloc, &amt, off, chars.get(), requested * 2,
                        nullptr, nullptr, kUcs2Id, static_cast<ub1>(csfrm));
  if (st != OCI_SUCCESS) {
    assignLobCodes(env, self, conn);
    // Unlike the methods that return a number, a failed read throws SQLException after
    // assignLobCodes.
    TW_ThrowSQLException(env, "Error Reading Lob in getLobUCS2Buf");
    return nullptr;
  }
  // Never more characters than the buffer holds, whatever OCI reports.
  jsize n = static_cast<jsize>(std::min(amt, requested));
  if (tw::tracing()) {
    tw::trace("-------------- getLobUCS2Buf: returned ub4loblen: %u\n", static_cast<unsigned>(amt));
    dump_utext("Fetch data as chars", chars.get(), n);
    dump_bytes("Fetch data as bytes", reinterpret_cast<const unsigned char*>(chars.get()), n * 2);
  }
  // NewString copies the characters; unique_ptr frees the buffer on return.
  return env->NewString(chars.get(), n);
}

// Reads up to `amount` UCS-2 characters into the caller's char array and returns the count OCI
// reports, or -1 after an error; the codes 0 and 1 come from the connection checks.
JNIEXPORT jlong JNICALL Java_tarnwick_db_oci_OciLob_getLobUCS2CharBuf(JNIEnv* env, jobject self,
                                                                      jobject conn, jcharArray buf,
                                                                      jlong offset, jlong amount,
                                                                      jint /*csid*/, jint csfrm) {
  ldadata* ld = nullptr;
  switch (checkConn(env, self, conn, &ld)) {
    case Check::kOk:
      break;
    case Check::kEnv:
    case Check::kConn:
      return 0;
    case Check::kLda:
      return 1;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  if (lob->lobloc == nullptr) {
    TW_ThrowInternalError(env, "getLobUCS2CharBuf:  lob->lobloc is null");
    return -1;
  }
  if (buf == nullptr) {
    TW_ThrowInternalError(env, "getLobUCS2CharBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  ub4 off = 0, amt = 0;
  if (!toUb4(env, "getLobUCS2CharBuf", "offset", offset, &off) ||
      !toUb4(env, "getLobUCS2CharBuf", "amount", amount, &amt) ||
      !fitsArray(env, "getLobUCS2CharBuf", "amount", amt, env->GetArrayLength(buf))) {
    return -1;
  }
  tw::CharElements chars(env, buf);
  if (chars.data() == nullptr) {
    TW_ThrowInternalError(env, "getLobUCS2CharBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  // amt is at most the array's length, so its size in bytes fits 32 bits.
  const ub4 requested = amt;
  sword st = OCILobRead(ld->svchp, ld->errhp, lob->lobloc, &amt, off, chars.data(), requested * 2,
                        nullptr, nullptr, kUcs2Id, static_cast<ub1>(csfrm));
  if (tw::tracing()) {
    int n = static_cast<int>(std::min(amt, requested));
    dump_utext("Fetch data as chars", chars.data(), n);
    dump_bytes("Fetch data as bytes", reinterpret_cast<const unsigned char*>(chars.data()), n * 2);
    tw::trace("-------------- getLobUCS2CharBuf: returned ub4loblen: %u\n",
              static_cast<unsigned>(amt));
    tw::trace("RETURN LEN %u\n", static_cast<unsigned>(amt));
  }
  // Committed on both outcomes, as in getLobBuf.
  chars.commit();
  if (st == OCI_SUCCESS) return static_cast<jlong>(amt);
  assignLobCodes(env, self, conn);
  return -1;
}

// Writes `amount` characters from the array as UCS-2, with piece as in writeLobBuf; returns the
// character count OCI reports.
JNIEXPORT jlong JNICALL Java_tarnwick_db_oci_OciLob_writeLobUCS2CharBuf(
    JNIEnv* env, jobject self, jobject conn, jcharArray buf, jlong offset, jlong amount, jint piece,
    jint /*csid*/, jint csfrm) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return 0;
  }
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "CONN is null");
    return 0;
  }
  tw::RecordLock held;
  lobdata* lob = lobRecord(env, self, &held);
  if (lob == nullptr) return -1;
  if (lob->lobloc == nullptr) {
    TW_ThrowInternalError(env, "writeLobBuf:  lob->lobloc is null");
    return -1;
  }
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA is null");
    return 1;
  }
  if (buf == nullptr) {
    TW_ThrowInternalError(env, "getLobUCS2CharBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  ub4 off = 0, amt = 0;
  if (!toUb4(env, "writeLobUCS2CharBuf", "offset", offset, &off) ||
      !toUb4(env, "writeLobUCS2CharBuf", "amount", amount, &amt) ||
      !fitsArray(env, "writeLobUCS2CharBuf", "amount", amt, env->GetArrayLength(buf))) {
    return -1;
  }
  tw::CharElements chars(env, buf);
  if (chars.data() == nullptr) {
    TW_ThrowInternalError(env, "getLobUCS2CharBuf: GetByteArrayElements FAILED !");
    return -1;
  }
  // Kept because OCI overwrites amt; the byte length is given*2.
  const ub4 given = amt;
  if (tw::tracing()) {
    tw::trace("*** OCILobWrite             ***\n");
    tw::trace("    ub4buflen is            %u\n", static_cast<unsigned>(amt));
    tw::trace("    ub4offset is            %u\n", static_cast<unsigned>(off));
    tw::trace("    ub4bytelen is           %u\n", static_cast<unsigned>(given * 2));
    tw::trace("    charSetId  is           %u\n", static_cast<unsigned>(kUcs2Id));
    tw::trace("    piece    is             %d\n", static_cast<int>(piece));
    tw::trace("-------------- writeUCS2LobBuf:\n");
    dump_utext("Write data as chars", chars.data(), static_cast<int>(given));
    dump_bytes("Write data as bytes", reinterpret_cast<const unsigned char*>(chars.data()),
               static_cast<int>(given * 2));
  }
  sword st =
      OCILobWrite(ld->svchp, ld->errhp, lob->lobloc, &amt, off, chars.data(), given * 2,
                  static_cast<ub1>(piece), nullptr, nullptr, kUcs2Id, static_cast<ub1>(csfrm));
  tw::trace("RETURN LEN %u\n", static_cast<unsigned>(amt));
  // Here the updated amt is returned, unlike writeLobBuf.
  if (st == OCI_SUCCESS) return static_cast<jlong>(amt);
  assignLobCodes(env, self, conn);
  return -1;
}

// Takes the LOB's record away from the Java object; a second call, or any call after it, finds
// none and returns quietly.
JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciLob_native_1finalize(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  // Waits for a call using the LOB on another thread; the calls after this
  // one find no record.
  tw::RecordLock held = twLockLob(env, self);
  auto* lob = held.as<lobdata>();
  // Nothing to retire: the object was never initialized or was already finalized.
  if (lob == nullptr) return;
  // The record, and with it the locator, goes when the lock is released, or
  // when the last column that borrowed the locator lets go of it.
  twRetireLob(env, self, held);
}

}  // extern "C"
