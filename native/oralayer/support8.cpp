// The records' storage rules, the record lookups through the handle table,
// and the helpers that copy OCI error codes into the Java objects.
#include "support8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handle_table.h"
#include "support_common.h"
#include "trace.h"

namespace {

// Static storage for the kLdaPoolSize connection records; construct() on an element registers that
// element's address in the record table with no destroyer.
ldadata g_ldapool[kLdaPoolSize];

// Ends the process after an always-written line: the column storage has no
// way to report exhausted memory to its callers.
[[noreturn]] void outOfMemory(const char* which) {
  tw::say("PROCESS OUT OF MEMORY (%s)\n", which);
  exit(1);
}

template <typename T>
T* zeroedArray(int n, const char* which) {
  // calloc zeroes every entry, so new per-row indicators and lengths start at 0. A failed
  // allocation never reaches the caller, because outOfMemory ends the process; which only labels
  // the allocation in that message.
  void* p = calloc(static_cast<size_t>(n), sizeof(T));
  if (p == nullptr) outOfMemory(which);
  return static_cast<T*>(p);
}

// Every record registration and lookup in this file goes through the one table owned by the
// BridgeState singleton.
tw::HandleTable& records() { return tw::BridgeState::instance().records(); }

template <typename T>
void destroy(void* rec) {
  // Installed as the table's destroyer for kind T, so the record is deleted through its own type
  // and its destructor runs (for a lobdata, the locator free).
  delete static_cast<T*>(rec);
}

template <typename T>
bool attach(JNIEnv* env, jobject obj, jfieldID TwJavaIds::*field, tw::RecordKind kind, T* rec) {
  // Without the Java field IDs the handle could not be stored, so the record is not registered at
  // all and the caller still owns rec.
  if (!twIdsReady()) return false;
  int32_t h = records().insert(kind, rec, &destroy<T>);
  // A zero handle is the table's answer when no handle is left; nothing is written to the Java
  // field then.
  if (h == 0) return false;
  env->SetIntField(obj, twIds().*field, h);
  return true;
}

void retire(JNIEnv* env, jobject obj, jfieldID TwJavaIds::*field, tw::RecordLock& rec) {
  // The field is cleared before the handle is retired, so a later lookup through this Java object
  // reads handle 0 and finds no record, even while pins keep the retired record alive.
  env->SetIntField(obj, twIds().*field, 0);
  tw::HandleTable::retire(rec);
}

// Oracle error number of record 1 of an error handle; 0 when it holds none.
sb4 errorCode(OCIError* errhp) {
  // Starts at 0, so a null handle reports 0 without calling OCI.
  sb4 code = 0;
  if (errhp != nullptr) {
    OCIErrorGet(errhp, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
  }
  return code;
}

}  // namespace

// ---- connection pool -------------------------------------------------------

void ldadata::construct() {
  // call_once makes concurrent first users of one element wait while a single thread creates the
  // handles and registers the element; every later call returns at once.
  std::call_once(made, [this] {
    OCIEnvInit(&envhp, OCI_DEFAULT, 0, nullptr);
    OCIHandleAlloc(envhp, reinterpret_cast<void**>(&errhp), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(envhp, reinterpret_cast<void**>(&srvhp), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(envhp, reinterpret_cast<void**>(&svchp), OCI_HTYPE_SVCCTX, 0, nullptr);
    // Pool elements live as long as the library: never destroyed.
    handle = records().insert(tw::RecordKind::kConnection, this, nullptr);
  });
}

// i is not range-checked here; the caller keeps 0 <= i < kLdaPoolSize.
ldadata& ldapoolAt(int i) { return g_ldapool[i]; }

// ---- long-data structures ----------------------------------------------------

void longcol_node::destroychain(longcol_node** head, longcol_node** tail) {
  // Walks from the tail anchor along next until null, freeing each node reached; the columns the
  // nodes name are left alone.
  longcol_node* n = *tail;
  while (n != nullptr) {
    longcol_node* newer = n->next;
    delete n;
    n = newer;
  }
  *head = nullptr;
  *tail = nullptr;
}

LongdataBufPool::~LongdataBufPool() {
  // Only slots below the stack pointer hold pooled nodes, and min caps the walk at kItems so it
  // never reads past items; null slots are skipped.
  for (int i = std::min(bufPoolSP, kItems) - 1; i >= 0; i--) {
    tw::trace("BufPool: checking bufPool entry: %d\n", i);
    if (items[i] != nullptr) {
      tw::trace("BufPool: deleteing bufPool entry: %d\n", i);
      delete items[i];
    }
  }
  tw::trace("BufPool: now delete the bufPool object\n");
}

cdadata::~cdadata() {
  // sqlstr was made with new[]; delete[] of null does nothing.
  delete[] sqlstr;
  // Both chains are freed here, nodes only, so a cursor destroyed without close leaves no chain
  // nodes behind.
  longcol_node::destroychain(&lc_head, &lc_tail);
  longcol_node::destroychain(&ins_head, &ins_tail);
  // Close normally deletes the pool and clears this pointer; when it did not, the pool is freed
  // here with a trace.
  if (longdata_bufpool != nullptr) {
    tw::trace(
        " !!!! Rather SEVERE warning !!  we are deleting longdata_bufpool in cursordata "
        "destructor !\n");
    tw::trace("          the longdata_bufpool should have been deleted in cursor.close()\n");
    delete longdata_bufpool;
  }
}

// ---- column storage ----------------------------------------------------------

columndata::columndata(int n) { allocFetchArrays(n); }

columndata::~columndata() {
  if (longbuf_tail != nullptr) {
    tw::trace("NOTE: columndata destructor: LONG pieces still queued\n");
  }
  // Fetched LONG pieces nobody read belong to the column once its cursor's
  // pool may be gone: free them with it.
  while (longbuf_tail != nullptr) {
    // Walks from the tail anchor along next, the same direction destroychain uses, deleting each
    // piece together with its buffer.
    longdata_node* n = longbuf_tail;
    longbuf_tail = n->next;
    delete n;
  }
  longbuf_head = nullptr;
  tw::trace("columndata destructor: freeing value buffer\n");
  // Size 0 releases the value buffer and then the five per-row arrays through the same paths a
  // resize uses.
  allocByteArray(0);
  tw::trace("columndata destructor: freeing fetch arrays\n");
  allocFetchArrays(0);
}

void columndata::allocFetchArrays(int n) {
  // arraysize is nonzero exactly when the arrays were allocated, so a first call, with every
  // pointer still null, frees nothing.
  if (arraysize != 0) {
    free(indp);
    free(retlenvect);
    free(retcodevect);
    free(intvals);
    free(dblvals);
  }
  indp = nullptr;
  retlenvect = nullptr;
  retcodevect = nullptr;
  intvals = nullptr;
  dblvals = nullptr;
  // arraysize is set before allocating; with n = 0 the column ends with no arrays and size 0.
  arraysize = n;
  if (n == 0) return;
  indp = zeroedArray<int16_t>(n, "2.1");
  retlenvect = zeroedArray<uint16_t>(n, "2.2");
  retcodevect = zeroedArray<uint16_t>(n, "2.3");
  intvals = zeroedArray<int32_t>(n, "2.4");
  dblvals = zeroedArray<double>(n, "2.5");
}

void columndata::allocByteArray(int n) {
  if (n == 0) {
    // The pointer is freed only when a buffer was allocated.
    if (valuebuf_size != 0) free(valuebuf);
    valuebuf = nullptr;
    valuebuf_size = 0;
    return;
  }
  // A request no larger than the current buffer keeps it and its bytes; only growth reallocates,
  // and the old contents are dropped.
  if (n > valuebuf_size) {
    free(valuebuf);
    valuebuf = nullptr;
    valuebuf_size = n;
    // Rounds up to a multiple of 4 with at least 3 spare bytes: n = 5 gives (7/4)*4+4 = 8, and n =
    // 6 gives (8/4)*4+4 = 12.
    size_t bytes = (static_cast<size_t>(n) + 2) / 4 * 4 + 4;
    valuebuf = static_cast<unsigned char*>(calloc(bytes, 1));
    if (valuebuf == nullptr) outOfMemory("1");
  }
}

// ---- record lookups ----------------------------------------------------------

ldadata* twLda(JNIEnv* env, jobject conn) {
  // A null object or unready IDs yield null before any JNI field is read.
  if (!twIdsReady() || conn == nullptr) return nullptr;
  return static_cast<ldadata*>(
      records().peek(tw::RecordKind::kConnection, env->GetIntField(conn, twIds().logondata32iD)));
}

bool twAttachCda(JNIEnv* env, jobject cursor, cdadata* rec) {
  // Each attach helper pairs a Java field with its record kind; the kind given to the table is the
  // one later lookups through that field require.
  return attach(env, cursor, &TwJavaIds::cdadata32iD, tw::RecordKind::kCursor, rec);
}
bool twAttachCol(JNIEnv* env, jobject column, columndata* rec) {
  return attach(env, column, &TwJavaIds::coldata32iD, tw::RecordKind::kColumn, rec);
}
bool twAttachLob(JNIEnv* env, jobject lob, lobdata* rec) {
  return attach(env, lob, &TwJavaIds::lobdata32iD, tw::RecordKind::kLob, rec);
}

void twRetireCda(JNIEnv* env, jobject cursor, tw::RecordLock& rec) {
  retire(env, cursor, &TwJavaIds::cdadata32iD, rec);
}
void twRetireCol(JNIEnv* env, jobject column, tw::RecordLock& rec) {
  retire(env, column, &TwJavaIds::coldata32iD, rec);
}
void twRetireLob(JNIEnv* env, jobject lob, tw::RecordLock& rec) {
  retire(env, lob, &TwJavaIds::lobdata32iD, rec);
}

// ---- error codes ---------------------------------------------------------------

void assignLdaCodes(JNIEnv* env, jobject conn) {
  // With env null nothing can be reported, so the call just returns; with only conn null a
  // NullPointerException is thrown.
  if (env == nullptr || conn == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA not set");
    return;
  }
  tw::trace("LD->STATUS %d\n", static_cast<int>(ld->status));
  // The code is read from the connection's own error handle.
  sb4 code = errorCode(ld->errhp);
  tw::trace("ERRCODE %d\n", static_cast<int>(code));
  env->SetIntField(conn, twIds().ldaerrcodeiD, code);
  // The OS error field is always reset to 0.
  env->SetIntField(conn, twIds().oserrcodeiDconn, 0);
}

void assignCdaCodes(JNIEnv* env, jobject cursor, const cdadata* cda) {
  if (env == nullptr || cursor == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  if (cda == nullptr) {
    TW_ThrowNullPointerException(env, "CDA is null");
    return;
  }
  sb4 code = errorCode(cda->errhp);
  ub2 sqlfnc = 0;
  ub4 rows = 0;
  ub4 fnc = 0;
  // Without a statement handle the row count and both function codes stay 0.
  if (cda->stmthp != nullptr) {
    OCIAttrGet(cda->stmthp, OCI_HTYPE_STMT, &sqlfnc, nullptr, OCI_ATTR_SQLFNCODE, cda->errhp);
    OCIAttrGet(cda->stmthp, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, cda->errhp);
    OCIAttrGet(cda->stmthp, OCI_HTYPE_STMT, &fnc, nullptr, OCI_ATTR_FNCODE, cda->errhp);
  }
  const TwJavaIds& ids = twIds();
  env->SetIntField(cursor, ids.cdaerrorcodeiD, code);
  // The row count is an unsigned OCI value narrowed to jint for the Java field.
  env->SetIntField(cursor, ids.rowsprocessediD, static_cast<jint>(rows));
  // The parser offset, OS error and warning fields are always written as 0.
  env->SetIntField(cursor, ids.parsererroffsetiD, 0);
  env->SetIntField(cursor, ids.sqlfunccodeiD, sqlfnc);
  env->SetIntField(cursor, ids.ocifunccodeiD, static_cast<jint>(fnc));
  env->SetIntField(cursor, ids.oserrcodeiD, 0);
  env->SetIntField(cursor, ids.warnflagsiD, 0);
}

void clearCdaErrorCodes(JNIEnv* env, jobject cursor) {
  if (env == nullptr || cursor == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  // Fields can only be written once the IDs are ready; before that the call does nothing.
  if (!twIdsReady()) return;
  const TwJavaIds& ids = twIds();
  // Only the error-related fields are reset; rowsprocessed and the two function codes keep their
  // values.
  env->SetIntField(cursor, ids.cdaerrorcodeiD, 0);
  env->SetIntField(cursor, ids.parsererroffsetiD, 0);
  env->SetIntField(cursor, ids.oserrcodeiD, 0);
  env->SetIntField(cursor, ids.warnflagsiD, 0);
}

void assignLobCodes(JNIEnv* env, jobject lob, jobject conn) {
  if (env == nullptr || lob == nullptr) {
    if (env != nullptr) TW_ThrowNullPointerException(env, "JNIEnv");
    return;
  }
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "assignLobCodes: CONN is null");
    return;
  }
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "assignLobCodes: LDA is null");
    return;
  }
  // The LOB's code is read from its connection's error handle, not from anything held by the LOB
  // record.
  env->SetIntField(lob, twIds().loberrcodeiD, errorCode(ld->errhp));
}

// ---- type rules ----------------------------------------------------------------

int int2extOciType(int type, int prec, int scale) {
  // Worked cases: type 2 with prec 10 and scale 0 gives 3; with prec 0, or with scale 2, it gives
  // 4. Any type without a case gives 0.
  switch (type) {
    case 1:
      return 5;
    case 2:
      return (scale == 0 && prec != 0) ? 3 : 4;
    case 3:
      return 3;
    case 4:
      return 4;
    case 5:
      return 5;
    case 8:
      return 8;
    case 11:
      return 5;
    case 12:
      return 12;
    case 23:
      return 23;
    case 24:
      return 24;
    case 96:
      return 5;
    case 105:
      return 5;
    default:
      return 0;
  }
}
