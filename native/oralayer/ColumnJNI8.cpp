// Native methods of tarnwick.db.oci.OciColumn: the column record's life, its
// describe fields, the values it carries for binding, and the LOB locator a
// CLOB or BLOB select-list item is defined into.
#include <jni.h>
#include <oci.h>

#include <new>

#include "column_values.h"
#include "jni_util.h"
#include "support8.h"
#include "support_common.h"
#include "trace.h"

namespace {

// The checks that start every column native: the environment and the object,
// then the column's record. Throws NullPointerException "JNIEnv" or
// `missing` and returns null when one of them is not there.
columndata* checkedCol(JNIEnv* env, jobject self, tw::RecordLock* held,
                       const char* missing = "Column is null") {
  // Without env nothing can be thrown, so a null env returns quietly. A null self throws
  // NullPointerException "JNIEnv".
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return nullptr;
  }
  *held = twLockCol(env, self);
  // The lock stays held in the caller's RecordLock until that leaves scope, so each native uses
  // the record under it. An empty lock means no attached record and leaves `missing` pending.
  if (!*held) TW_ThrowNullPointerException(env, missing);
  return held->as<columndata>();
}

// A bound value goes to row 0. A column made with no rows has none, and
// writing its indicator would write through a null pointer.
bool hasRowFor(JNIEnv* env, const columndata& col) {
  if (tw::hasBindRow(col)) return true;
  TW_ThrowByName(env, "java/lang/IllegalStateException",
                 "Column has no row for a value: initialize it with at least one row");
  return false;
}

// The column's record for a value setter, or null after a throw.
columndata* bindTarget(JNIEnv* env, jobject self, tw::RecordLock* held,
                       const char* missing = "Column is null") {
  // Checks the record first, then the row. On either failure an exception is pending and the
  // caller just returns.
  columndata* col = checkedCol(env, self, held, missing);
  if (col == nullptr || !hasRowFor(env, *col)) return nullptr;
  return col;
}

// The record of an OciLob argument, or null after NullPointerException "Lob is null".
lobdata* lobArgument(JNIEnv* env, jobject lob, tw::RecordLock* held) {
  // A null lob leaves held empty, so as<lobdata>() gives null. The throw below therefore covers
  // both a null argument and an OciLob without a record.
  if (lob != nullptr) *held = twLockLob(env, lob);
  lobdata* rec = held->as<lobdata>();
  if (rec == nullptr) TW_ThrowNullPointerException(env, "Lob is null");
  return rec;
}

// The column borrows the LOB's locator and pins the LOB's record, so that
// the locator outlives an OciLob finalized while the column is still bound.
// Releases the LOB's lock before dropping an earlier pin: only one LOB is
// locked at a time. REQUIRES: the column's lock held.
void bindLobValue(columndata& col, lobdata& lob, tw::RecordLock& lobHeld, bool isNull) {
  if (isNull) {
    tw::trace("++++++++++ ColumnJNI8:setValueWithBlob:  setting NULL LOB\n");
  }
  // The locator is bound while the LOB's lock is still held.
  tw::bindLob(col, lob.lobloc, isNull);
  // A null value takes no pin, so the column then holds none and lets go of any LOB it pinned
  // before.
  tw::RecordPin fresh = isNull ? tw::RecordPin() : tw::HandleTable::pin(lobHeld);
  lobHeld.unlock();
  // The earlier pin is moved into `old` and dropped at return, after the LOB's lock is released
  // and the new pin is installed.
  tw::RecordPin old = std::move(col.lobPin);
  col.lobPin = std::move(fresh);
}

}  // namespace

extern "C" {

// Makes the record for a new OciColumn with `rows` rows and attaches it to the object. Zero rows
// is accepted, but the value setters then throw IllegalStateException.
JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_initialize(JNIEnv* env, jobject self,
                                                                 jint rows, jint minBindSize) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  if (!twIdsReady()) {
    // The record's field is not known before the driver is initialised.
    TW_ThrowInternalError(env, "OciConnection.native_initialize has not run");
    return;
  }
  if (rows < 0) {
    // A negative count would make the per-row arrays unallocatable, which
    // ends the process.
    TW_ThrowByName(env, "java/lang/IllegalArgumentException", "rows is negative");
    return;
  }
  // The nothrow allocation turns a failed new into OutOfMemoryError instead of a C++ exception
  // escaping through JNI.
  auto* col = new (std::nothrow) columndata(rows);
  if (col == nullptr) {
    TW_ThrowOutOfMemoryError(env, "Out of memory");
    return;
  }
  col->min_bind_size = minBindSize;
  // When attaching fails, the record is freed here, since nothing else owns it.
  if (!twAttachCol(env, self, col)) {
    delete col;
    TW_ThrowOutOfMemoryError(env, "Out of memory");
  }
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_native_1finalize(JNIEnv* env, jobject self) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  // Waits for a call using the column on another thread. A cursor that
  // still has it defined or bound keeps the record until its statement lets
  // go; the calls after this one find no record.
  tw::RecordLock held = twLockCol(env, self);
  // An object without a record (never initialised, or already finalized) is left alone, so
  // finalize may run twice.
  if (held) twRetireCol(env, self, held);
}

// ---- LOB locator ------------------------------------------------------------------

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_allocLobLocator(JNIEnv* env, jobject self,
                                                                      jobject conn, jint type) {
  tw::RecordLock held;
  // The column's lock is taken before the connection is examined and is held through the
  // allocation.
  columndata* col = checkedCol(env, self, &held, "COL is null");
  if (col == nullptr) return;
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "CONN is null");
    return;
  }
  // The connection's record supplies the OCI environment handle the descriptor is allocated in.
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA is null");
    return;
  }
  // The new locator is written straight into col->lobloc. On failure an InternalError is pending
  // and the pin and types are untouched.
  if (OCIDescriptorAlloc(ld->envhp, reinterpret_cast<void**>(&col->lobloc), OCI_DTYPE_LOB, 0,
                         nullptr) != OCI_SUCCESS) {
    TW_ThrowInternalError(env, "in OciColumn_allocLobLocator: OCIDescriptorAlloc FAILED");
    return;
  }
  // The column's own locator replaces one it borrowed.
  col->lobPin.reset();
  // -999 leaves the column's types as they are; any other value sets them through setTypes.
  if (type != -999) tw::setTypes(*col, type);
  tw::trace("----- OciColumn: allocated new OCILobLocator: %p\n", static_cast<void*>(col->lobloc));
  tw::trace("----- OciColumn: Lob Column set with internal/external_dbtype : %d\n",
            col->external_dbtype);
}

// Frees the column's locator descriptor and clears the field. A column with no locator is a quiet
// no-op.
JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_deallocLobLocator(JNIEnv* env, jobject self) {
  tw::RecordLock held;
  columndata* col = checkedCol(env, self, &held, "COL is null");
  if (col == nullptr || col->lobloc == nullptr) return;
  sword st = OCIDescriptorFree(col->lobloc, OCI_DTYPE_LOB);
  // The field is cleared whether or not the free succeeded, and only then is a failure thrown.
  col->lobloc = nullptr;
  if (st != OCI_SUCCESS) {
    TW_ThrowInternalError(env, "in OciColumn_deallocLobLocator: OCIDescriptorFree FAILED");
  }
}

// ---- describe fields ------------------------------------------------------------

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciColumn_name(JNIEnv* env, jobject self,
                                                           jbyteArray result) {
  // result is checked before the column lock is taken. The copy below runs under the lock.
  if (result == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "Column name is null");
    return 0;
  }
  tw::RecordLock held;
  columndata* col = checkedCol(env, self, &held);
  if (col == nullptr) return 0;
  // The byte count comes from columnNameLength given the array's length. The same count is copied
  // and returned.
  jint n = tw::columnNameLength(*col, env->GetArrayLength(result));
  env->SetByteArrayRegion(result, 0, n, reinterpret_cast<const jbyte*>(col->name));
  return n;
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setName(JNIEnv* env, jobject self,
                                                              jbyteArray value) {
  if (value == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "Name is null");
    return;
  }
  tw::RecordLock held;
  columndata* col = checkedCol(env, self, &held);
  if (col == nullptr) return;
  unsigned char bytes[128];
  jsize n = env->GetArrayLength(value);
  // Names longer than 128 bytes are cut: a 200-byte array passes only its first 128 bytes to
  // setColumnName.
  if (n > 128) n = 128;
  env->GetByteArrayRegion(value, 0, n, reinterpret_cast<jbyte*>(bytes));
  tw::setColumnName(*col, bytes, n);
}

// Each getter takes the column's lock for the read. With no record it returns 0 (false for the
// jboolean getters) with NullPointerException pending.
#define TW_COLUMN_GETTER(method, rtype, expr)                                                  \
  JNIEXPORT rtype JNICALL Java_tarnwick_db_oci_OciColumn_##method(JNIEnv* env, jobject self) { \
    tw::RecordLock held;                                                                       \
    columndata* col = checkedCol(env, self, &held);                                            \
    if (col == nullptr) return 0;                                                              \
    return expr;                                                                               \
  }

// externalType gives the stored external type unless it is -1; then, like actualExternalType
// always does, it derives one from the internal type, precision and scale. The setters below
// convert the jint to the field's type, so the int16_t fields keep only its low 16 bits.
TW_COLUMN_GETTER(position, jint, col->colpos)
TW_COLUMN_GETTER(precision, jint, col->prec)
TW_COLUMN_GETTER(scale, jint, col->scale)
TW_COLUMN_GETTER(length, jint, col->dbsize)
TW_COLUMN_GETTER(internalType, jint, col->internal_dbtype)
TW_COLUMN_GETTER(externalType, jint,
                 col->external_dbtype != -1
                     ? col->external_dbtype
                     : int2extOciType(col->internal_dbtype, col->prec, col->scale))
TW_COLUMN_GETTER(actualExternalType, jint,
                 int2extOciType(col->internal_dbtype, col->prec, col->scale))
TW_COLUMN_GETTER(nullAllowed, jboolean, col->nullok != 0)
TW_COLUMN_GETTER(hasDefault, jboolean, col->has_default != 0)
TW_COLUMN_GETTER(level, jint, col->level)
TW_COLUMN_GETTER(overloading, jint, col->overloading)
TW_COLUMN_GETTER(radix, jint, col->radix)
TW_COLUMN_GETTER(iomode, jint, col->iomode)

#undef TW_COLUMN_GETTER

#define TW_COLUMN_SETTER(method, field, ctype)                                              \
  JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_##method(JNIEnv* env, jobject self, \
                                                                 jint value) {              \
    tw::RecordLock held;                                                                    \
    columndata* col = checkedCol(env, self, &held);                                         \
    if (col == nullptr) return;                                                             \
    col->field = static_cast<ctype>(value);                                                 \
  }

TW_COLUMN_SETTER(setPosition, colpos, int)
TW_COLUMN_SETTER(setDbType, internal_dbtype, int16_t)
TW_COLUMN_SETTER(setLength, dbsize, int)
TW_COLUMN_SETTER(setNullOK, nullok, int16_t)
TW_COLUMN_SETTER(setPrecision, prec, int16_t)
TW_COLUMN_SETTER(setScale, scale, int16_t)

#undef TW_COLUMN_SETTER

// ---- values for binding -------------------------------------------------------------

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithInt(JNIEnv* env, jobject self,
                                                                      jint value, jboolean isNull) {
  // bindTarget also refuses a column with no row, so in that case the value never reaches bindInt.
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col != nullptr) tw::bindInt(*col, value, isNull);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithFloat(JNIEnv* env, jobject self,
                                                                        jfloat value,
                                                                        jboolean isNull) {
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  // The float is widened to double, which is exact, and bound through the double path.
  if (col != nullptr) tw::bindDouble(*col, static_cast<double>(value), isNull);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithDouble(JNIEnv* env, jobject self,
                                                                         jdouble value,
                                                                         jboolean isNull) {
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col != nullptr) tw::bindDouble(*col, value, isNull);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithString(JNIEnv* env, jobject self,
                                                                         jbyteArray value,
                                                                         jboolean isNull) {
  // Both arguments are checked before the column is locked, so a null value leaves the record
  // untouched.
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  if (value == nullptr) {
    TW_ThrowNullPointerException(env, "Value is null");
    return;
  }
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col == nullptr) return;
  // ByteElements gives the array's bytes for the length of the call. A null pointer from it is
  // reported as a null value.
  tw::ByteElements bytes(env, value);
  if (bytes.data() == nullptr) {
    TW_ThrowNullPointerException(env, "Value is null");
    return;
  }
  tw::bindString(*col, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), isNull);
  tw::trace("*** setValueWithString ***\n");
  tw::trace("    min_bind_size = %d\n", col->min_bind_size);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithBytes(JNIEnv* env, jobject self,
                                                                        jbyteArray value,
                                                                        jboolean isNull,
                                                                        jboolean raw) {
  if (env == nullptr || self == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  // As in setValueWithString, the value is checked before the lock. raw is passed on unchanged to
  // bindBytes.
  if (value == nullptr) {
    TW_ThrowNullPointerException(env, "Value is null");
    return;
  }
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col == nullptr) return;
  tw::ByteElements bytes(env, value);
  if (bytes.data() == nullptr) {
    TW_ThrowNullPointerException(env, "Value is null");
    return;
  }
  tw::bindBytes(*col, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), isNull,
                raw);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithStream(JNIEnv* env, jobject self,
                                                                         jint length, jint piecelen,
                                                                         jint kind,
                                                                         jboolean isNull) {
  tw::RecordLock held;
  // This setter reports a missing record as "COLUMNDATA is null" instead of the default text.
  columndata* col = bindTarget(env, self, &held, "COLUMNDATA is null");
  if (col == nullptr) return;
  tw::trace("*** setValueWithStream ***\n");
  tw::trace("    len          = %d\n", static_cast<int>(length));
  tw::trace("    piecelen     = %d\n", static_cast<int>(piecelen));
  tw::trace("    stream_type  = %d\n", static_cast<int>(kind));
  tw::trace("    setnull      = %d\n", isNull ? 1 : 0);
  // The stream kinds are the cursor class's constants, read at each call.
  const TwJavaIds& ids = twIds();
  jclass cursor = ids.OciCursorClass;
  // `kind` is matched against the ascii, unicode, binary and character constants; a result of 0
  // means it matched none.
  int type = tw::streamTypeFor(kind, env->GetStaticIntField(cursor, ids.AsciiStreamID),
                               env->GetStaticIntField(cursor, ids.UnicodeStreamID),
                               env->GetStaticIntField(cursor, ids.BinaryStreamID),
                               env->GetStaticIntField(cursor, ids.CharacterStreamID));
  tw::bindStream(*col, length, piecelen, type, isNull);
  // The type check comes after bindStream, which has already been called with the type found, 0
  // included.
  if (type == 0) TW_ThrowInternalError(env, "Invalid Stream Type");
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithDate(
    JNIEnv* env, jobject self, jint century, jint year, jint month, jint day, jint hour,
    jint minute, jint second, jboolean isNull) {
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col != nullptr) tw::bindDate(*col, century, year, month, day, hour, minute, second, isNull);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithLob(JNIEnv* env, jobject self,
                                                                      jobject lob, jint type,
                                                                      jboolean isNull) {
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col == nullptr) return;
  // setTypes runs before the lob argument is checked, so a null lob still leaves the column with
  // the new type. The BLOB and CLOB setters set their type only after the check.
  tw::setTypes(*col, type);
  // The column lock is taken before the LOB lock, the same order in every LOB setter here.
  tw::RecordLock lobHeld;
  lobdata* rec = lobArgument(env, lob, &lobHeld);
  if (rec != nullptr) bindLobValue(*col, *rec, lobHeld, isNull);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithBlob(JNIEnv* env, jobject self,
                                                                       jobject lob,
                                                                       jboolean isNull) {
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col == nullptr) return;
  tw::RecordLock lobHeld;
  lobdata* rec = lobArgument(env, lob, &lobHeld);
  if (rec == nullptr) return;
  // The fixed BLOB type is set only once the LOB's record is held.
  tw::setTypes(*col, tw::kSqltBlob);
  bindLobValue(*col, *rec, lobHeld, isNull);
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciColumn_setValueWithClob(JNIEnv* env, jobject self,
                                                                       jobject lob,
                                                                       jboolean isNull) {
  tw::RecordLock held;
  columndata* col = bindTarget(env, self, &held);
  if (col == nullptr) return;
  tw::RecordLock lobHeld;
  lobdata* rec = lobArgument(env, lob, &lobHeld);
  if (rec == nullptr) return;
  // Same as the BLOB setter, but with the CLOB type.
  tw::setTypes(*col, tw::kSqltClob);
  bindLobValue(*col, *rec, lobHeld, isNull);
}

}  // extern "C"
