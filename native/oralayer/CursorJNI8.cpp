// Native methods of tarnwick.db.oci.OciCursor that run a statement: open,
// parse (a SELECT is described once), describe, define select-list buffers,
// bind variables and nested cursors, execute, and fetch singly, in arrays, or
// with LONG columns piece by piece.
#include <jni.h>
#include <oci.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "cursor_jni.h"
#include "cursor_types.h"
#include "jni_util.h"
#include "longdata8.h"
#include "support8.h"
#include "support_common.h"
#include "trace.h"

namespace {

constexpr sb4 kOraNextPieceRequired = 3130;

sb4 errorCode(OCIError* errhp) {
  sb4 code = 0;
  if (errhp != nullptr) OCIErrorGet(errhp, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
  return code;
}

// The column a chain node names, or null once its Java object was finalized.
// The node's pin keeps the record itself alive.
columndata* liveColumn(const longcol_node* node) {
  if (node == nullptr || node->col == nullptr || !node->pin.alive()) return nullptr;
  return node->col;
}

// A chain node naming the locked column c, which it pins.
longcol_node* newNode(const tw::RecordLock& colLock, columndata* c) {
  auto* node = new (std::nothrow) longcol_node;
  if (node == nullptr) return nullptr;
  node->col = c;
  node->pin = tw::HandleTable::pin(colLock);
  return node;
}

// A fetch of more rows than the select-list buffers were defined with would
// let OCI write past them. Throws IndexOutOfBoundsException and returns false.
bool fetchFits(JNIEnv* env, const cdadata* cda, jint rows) {
  if (rows >= 0 && rows <= cda->defineRows) return true;
  char msg[128];
  snprintf(msg, sizeof msg, "fetch of %d rows into select-list buffers of %d rows",
           static_cast<int>(rows), cda->defineRows);
  TW_ThrowByName(env, "java/lang/IndexOutOfBoundsException", msg);
  return false;
}

// Stores the error fields after an execute or fetch that may have left a Java
// exception pending (a throwing stream callback): the exception is held
// across the field writes and reaches the caller.
void assignCdaCodesKeeping(JNIEnv* env, jobject self, const cdadata* cda) {
  tw::HeldException held(env);
  assignCdaCodes(env, self, cda);
}

jboolean arrayFetch(JNIEnv* env, jobject self, cdadata* cda, jint rows);

// The cursor locked with everything its statement was handed, for a call
// that runs the statement; false after a throw.
struct StatementLocks {
  tw::RecordLock cursor;
  std::vector<tw::RecordLock> handed;
};
cdadata* lockStatement(JNIEnv* env, jobject self, StatementLocks* locks) {
  if (!tw::envOk(env, self)) return nullptr;
  cdadata* cda = tw::cdaOf(env, self, &locks->cursor);
  if (cda == nullptr || !tw::lockHanded(env, cda, &locks->handed)) return nullptr;
  return cda;
}

void insertPin(std::vector<tw::RecordPin>* pins, const tw::RecordLock& rec) {
  auto it = pins->begin();
  while (it != pins->end() && it->index() < rec.index()) ++it;
  if (it != pins->end() && it->index() == rec.index()) return;
  pins->insert(it, tw::HandleTable::pin(rec));
}

}  // namespace

namespace tw {

void handOver(std::vector<RecordPin>* handed, const RecordLock& rec) { insertPin(handed, rec); }

bool lockHanded(JNIEnv* env, const cdadata* cda, std::vector<RecordLock>* locks) {
  locks->clear();
  for (const RecordPin& p : cda->handedCursors) {
    locks->push_back(p.lock());
    if (!p.alive()) {
      locks->clear();
      TW_ThrowNullPointerException(env, "Null Cursor");
      return false;
    }
  }
  for (const RecordPin& p : cda->handedColumns) {
    locks->push_back(p.lock());
    if (!p.alive()) {
      locks->clear();
      TW_ThrowNullPointerException(env, "COLDATA is null");
      return false;
    }
    // A column bound with an OciLob that was finalized since.
    const RecordPin& lob = p.as<columndata>()->lobPin;
    if (lob && !lob.alive()) {
      locks->clear();
      TW_ThrowNullPointerException(env, "Lob is null");
      return false;
    }
  }
  return true;
}

}  // namespace tw

namespace {}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciCursor_initialize(JNIEnv* env, jobject self,
                                                                 jint unused) {
  if (!tw::envOk(env, self)) return;
  if (!twIdsReady()) {
    // The record's field is not known before the driver is initialised.
    TW_ThrowInternalError(env, "OciConnection.native_initialize has not run");
    return;
  }
  auto* cda = new (std::nothrow) cdadata(unused);
  if (cda == nullptr || !twAttachCda(env, self, cda)) {
    delete cda;
    TW_ThrowOutOfMemoryError(env, "Out of memory");
  }
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_open(JNIEnv* env, jobject self,
                                                               jobject conn) {
  if (!tw::envOk(env, self)) return JNI_FALSE;
  tw::RecordLock cursor;
  cdadata* cda = tw::cdaOf(env, self, &cursor);
  if (cda == nullptr) return JNI_FALSE;
  if (conn == nullptr) {
    TW_ThrowNullPointerException(env, "CONN is null");
    return JNI_FALSE;
  }
  ldadata* ld = twLda(env, conn);
  if (ld == nullptr) {
    TW_ThrowNullPointerException(env, "LDA is null");
    return JNI_FALSE;
  }
  // A handle left by an earlier open is only this record's: free it rather
  // than leave it in the connection's environment for good.
  if (cda->stmthp != nullptr) OCIHandleFree(cda->stmthp, OCI_HTYPE_STMT);
  cda->stmthp = nullptr;
  cda->releaseHanded();
  cda->errhp = ld->errhp;
  sword st = OCIHandleAlloc(ld->envhp, reinterpret_cast<void**>(&cda->stmthp), OCI_HTYPE_STMT, 100,
                            &cda->usrmem);
  cda->described = 0;
  cda->defineRows = cdadata::kNoDefines;
  cda->svchp = ld->svchp;
  cda->ld = ld;
  // A break reaches the connection without waiting for the cursor's lock.
  tw::HandleTable::setAux(cursor, ld);
  assignCdaCodes(env, self, cda);
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_parse(JNIEnv* env, jobject self,
                                                                jbyteArray sql, jint) {
  if (!tw::envOk(env, self)) return JNI_FALSE;
  if (sql == nullptr) {
    TW_ThrowNullPointerException(env, "result buffer is null");
    return JNI_FALSE;
  }
  tw::RecordLock cursor;
  cdadata* cda = tw::cdaOf(env, self, &cursor);
  if (cda == nullptr) return JNI_FALSE;

  delete[] cda->sqlstr;
  jsize n = env->GetArrayLength(sql);
  cda->sqlstr = new (std::nothrow) char[static_cast<size_t>(n) + 1];
  if (cda->sqlstr == nullptr) {
    TW_ThrowNullPointerException(env, "Null array");
    return JNI_FALSE;
  }
  env->GetByteArrayRegion(sql, 0, n, reinterpret_cast<jbyte*>(cda->sqlstr));
  cda->sqlstr[n] = '\0';
  if (tw::tracing()) {
    dump_bytes("sqlstr", reinterpret_cast<unsigned char*>(cda->sqlstr), static_cast<int>(n));
  }
  // Defines belong to the statement prepared before.
  cda->defineRows = cdadata::kNoDefines;

  sword st = OCIStmtPrepare(cda->stmthp, cda->errhp, reinterpret_cast<OraText*>(cda->sqlstr),
                            static_cast<ub4>(strlen(cda->sqlstr)), OCI_NTV_SYNTAX, OCI_DEFAULT);
  // Preparing drops the statement's binds and defines: their records are
  // free to go.
  cda->releaseHanded();
  if (st != OCI_SUCCESS) {
    assignCdaCodes(env, self, cda);
    return JNI_TRUE;
  }
  ub2 type = 0;
  OCIAttrGet(cda->stmthp, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, cda->errhp);
  if (type == OCI_STMT_SELECT && cda->described == 0) {
    st = OCIStmtExecute(cda->svchp, cda->stmthp, cda->errhp, 0, 0, nullptr, nullptr,
                        OCI_DESCRIBE_ONLY);
    if (st != OCI_SUCCESS) {
      assignCdaCodes(env, self, cda);
      return JNI_TRUE;
    }
    cda->described = 1;
    cda->longCount = 0;
  }
  assignCdaCodes(env, self, cda);
  return JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_describe(JNIEnv* env, jobject self,
                                                                   jobject col) {
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return JNI_FALSE;

  OCIParam* param = nullptr;
  ub2 type = 0, size = 0;
  OraText* name = nullptr;
  ub4 nameLen = 0;
  sb2 prec = 0;
  sb1 scale = 0;
  sword st = OCIParamGet(cda->stmthp, OCI_HTYPE_STMT, cda->errhp, reinterpret_cast<void**>(&param),
                         static_cast<ub4>(c->colpos));
  if (st == OCI_SUCCESS) {
    st = OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, cda->errhp);
    if (st == OCI_SUCCESS) c->internal_dbtype = static_cast<int16_t>(type);
  }
  if (st == OCI_SUCCESS) {
    st = OCIAttrGet(param, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, cda->errhp);
    if (st == OCI_SUCCESS) c->dbsize = size;
  }
  if (st == OCI_SUCCESS) {
    st = OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLen, OCI_ATTR_NAME, cda->errhp);
    if (st == OCI_SUCCESS) {
      size_t n = nameLen > 128 ? 128 : nameLen;
      if (name == nullptr) n = 0;
      if (n > 0) memcpy(c->name, name, n);
      c->name[n] = '\0';
    }
  }
  if (st == OCI_SUCCESS) {
    st = OCIAttrGet(param, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, cda->errhp);
    if (st == OCI_SUCCESS) c->prec = prec;
  }
  if (st == OCI_SUCCESS) {
    st = OCIAttrGet(param, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, cda->errhp);
    if (st == OCI_SUCCESS) c->scale = scale;
  }
  assignCdaCodes(env, self, cda);
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_bindSelectItem(JNIEnv* env, jobject self,
                                                                         jobject col, jint rows) {
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return JNI_FALSE;

  int pieceSize = longBufferSize(env, self);
  int type = c->internal_dbtype;
  bool isLong = type == 8 || type == 24;
  if (!allocSelectData(c, pieceSize, rows)) {
    char msg[128];
    snprintf(msg, sizeof msg, "select-list buffers of %d rows cannot be made",
             static_cast<int>(rows));
    TW_ThrowByName(env, "java/lang/IllegalArgumentException", msg);
    return JNI_FALSE;
  }
  c->external_dbtype = int2extSelectOciType(type);
  c->buflen = isLong ? pieceSize : getSelectLength(type, c->prec, c->scale, c->dbsize);
  c->bufptr = bindSelectData(c);

  OCIDefine* define = nullptr;
  sword st;
  if (isLong) {
    st = OCIDefineByPos(cda->stmthp, &define, cda->errhp, static_cast<ub4>(c->colpos), nullptr,
                        0x7fffffff, static_cast<ub2>(c->external_dbtype), c->indp, c->retlenvect,
                        c->retcodevect, OCI_DYNAMIC_FETCH);
    longcol_node* node = newNode(column, c);
    if (node == nullptr) {
      TW_ThrowOutOfMemoryError(env, "Out of memory");
      return JNI_FALSE;
    }
    cda->longCount += 1;
    longcol_node::queue(&cda->lc_head, &cda->lc_tail, node);
  } else if (type == 112 || type == 113) {
    st = OCIDefineByPos(cda->stmthp, &define, cda->errhp, static_cast<ub4>(c->colpos), &c->lobloc,
                        c->buflen, static_cast<ub2>(c->external_dbtype), c->indp, c->retlenvect,
                        c->retcodevect, OCI_DEFAULT);
  } else {
    st = OCIDefineByPos(cda->stmthp, &define, cda->errhp, static_cast<ub4>(c->colpos), c->bufptr,
                        c->buflen, static_cast<ub2>(c->external_dbtype), c->indp, c->retlenvect,
                        c->retcodevect, OCI_DEFAULT);
  }
  // OCI now holds the column's buffers: the column lives as long as they do.
  tw::handOver(&cda->handedColumns, column);
  if (rows < cda->defineRows) cda->defineRows = rows;
  assignCdaCodes(env, self, cda);
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_bindVariableByPosition(JNIEnv* env,
                                                                                 jobject self,
                                                                                 jobject col) {
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return JNI_FALSE;

  c->buflen = getParamLength(c->internal_dbtype, c->prec, c->scale, c->dbsize);
  c->bufptr = bindParamData(c);
  if (c->bufptr == c->valuebuf && c->piecelen == 0 && c->buflen > 0) {
    // OCI reads buflen bytes from valuebuf: a column whose size was set
    // without a value (setLength) must not send bytes past the buffer.
    int room = c->valuebuf == nullptr ? 0 : (c->valuebuf_size + 2) / 4 * 4 + 4;
    if (c->buflen > room) {
      c->allocByteArray(c->buflen);
      c->bufptr = c->valuebuf;
    }
  }
  if (tw::tracing()) {
    dump_bytes("bind value", static_cast<unsigned char*>(c->bufptr),
               c->bufptr != nullptr ? c->buflen : 0);
  }
  ub2* lengths = nullptr;
  if (c->buflen <= 65535 && c->retlenvect != nullptr) {
    for (int i = 0; i < c->arraysize; i++) c->retlenvect[i] = static_cast<ub2>(c->buflen);
    lengths = c->retlenvect;
  }

  OCIBind* bind = nullptr;
  bool failed;
  if (c->piecelen != 0) {
    c->input_stream_type = env->GetIntField(col, twIds().inputStreamTypeID);
    sword st = OCIBindByPos(cda->stmthp, &bind, cda->errhp, static_cast<ub4>(c->colpos), c->bufptr,
                            c->buflen, static_cast<ub2>(c->external_dbtype), c->indp, nullptr,
                            nullptr, 0, nullptr, OCI_DATA_AT_EXEC);
    // A column bound again before the execute keeps its context: OCI may
    // still hold the first bind, so the context lives until the execute.
    insert_ctx* ctx = c->ctx;
    if (ctx == nullptr) {
      ctx = new (std::nothrow) insert_ctx;
      longcol_node* node = ctx != nullptr ? newNode(column, c) : nullptr;
      if (node == nullptr) {
        delete ctx;
        TW_ThrowOutOfMemoryError(env, "Out of memory");
        return JNI_FALSE;
      }
      c->ctx = ctx;
      longcol_node::queue(&cda->ins_head, &cda->ins_tail, node);
    }
    ctx->env = env;
    ctx->col = c;
    ctx->cda = cda;
    if (cda->cursor_ref == nullptr) cda->cursor_ref = env->NewGlobalRef(self);
    sword dyn = OCIBindDynamic(bind, cda->errhp, ctx, icbfp, ctx, nullptr);
    failed = st != OCI_SUCCESS || dyn != OCI_SUCCESS;
  } else {
    tw::trace("    buflen is %d\n", c->buflen);
    tw::trace("    colpos is %d\n", c->colpos);
    tw::trace("    external dbtype is %d\n", c->external_dbtype);
    if (tw::tracing()) {
      dump_bytes("column buffer", static_cast<unsigned char*>(c->bufptr),
                 c->bufptr != nullptr ? c->buflen : 0);
    }
    sword st = OCIBindByPos(cda->stmthp, &bind, cda->errhp, static_cast<ub4>(c->colpos), c->bufptr,
                            c->buflen, static_cast<ub2>(c->external_dbtype), c->indp, lengths,
                            nullptr, 0, nullptr, OCI_DEFAULT);
    failed = st != OCI_SUCCESS;
  }
  // OCI now holds the column's value buffer: the column lives as long as it does.
  tw::handOver(&cda->handedColumns, column);
  assignCdaCodes(env, self, cda);
  return failed;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_bindCursorByPosition(JNIEnv* env,
                                                                               jobject self,
                                                                               jobject nested,
                                                                               jint position) {
  if (!tw::envOk(env, self)) return JNI_FALSE;
  if (nested == nullptr) {
    TW_ThrowNullPointerException(env, "Null Cursor");
    return JNI_FALSE;
  }
  tw::RecordLock cursor;
  cdadata* cda = tw::cdaOf(env, self, &cursor);
  if (cda == nullptr) return JNI_FALSE;
  if (env->IsSameObject(self, nested) || env->GetIntField(self, twIds().cdadata32iD) ==
                                             env->GetIntField(nested, twIds().cdadata32iD)) {
    TW_ThrowByName(env, "java/lang/IllegalArgumentException",
                   "a cursor cannot be bound into its own statement");
    return JNI_FALSE;
  }
  tw::RecordLock innerLock = twLockCda(env, nested);
  cdadata* inner = innerLock.as<cdadata>();
  if (inner == nullptr) {
    TW_ThrowNullPointerException(env, "Null Cursor");
    return JNI_FALSE;
  }
  OCIBind* bind = nullptr;
  sword st =
      OCIBindByPos(cda->stmthp, &bind, cda->errhp, static_cast<ub4>(position), &inner->stmthp,
                   sizeof(OCIStmt*), SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  // OCI now holds the address of the nested record's statement handle.
  tw::handOver(&cda->handedCursors, innerLock);
  assignCdaCodes(env, self, cda);
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_exec(JNIEnv* env, jobject self) {
  StatementLocks locks;
  cdadata* cda = lockStatement(env, self, &locks);
  if (cda == nullptr) return JNI_FALSE;
  // The insert callback calls Java through the context's environment, which
  // is valid only on its own thread: this call's is the one to use.
  for (longcol_node* n = cda->ins_tail; n != nullptr; n = n->next) {
    columndata* c = liveColumn(n);
    if (c != nullptr && c->ctx != nullptr) c->ctx->env = env;
  }
  ub4 mode = (cda->ld != nullptr && cda->ld->autocommit == 1) ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT;
  sword st = OCIStmtExecute(cda->svchp, cda->stmthp, cda->errhp, 1, 0, nullptr, nullptr, mode);
  // The statement is done with the columns' memory; the insert chain's pins
  // go below, and dropping a pin takes the column's lock.
  locks.handed.clear();
  {
    tw::HeldException held(env);
    assignCdaCodes(env, self, cda);
    clean_longinsert_chain(env, cda);
  }
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_execAndFetch(JNIEnv* env, jobject self,
                                                                       jint rows) {
  StatementLocks locks;
  cdadata* cda = lockStatement(env, self, &locks);
  if (cda == nullptr) return JNI_FALSE;
  if (cda->longCount > 0) {
    rows = 0;
  } else {
    if (!fetchFits(env, cda, rows)) return JNI_FALSE;
    ub4 prefetch = static_cast<ub4>(rows);
    OCIAttrSet(cda->stmthp, OCI_HTYPE_STMT, &prefetch, sizeof prefetch, OCI_ATTR_PREFETCH_ROWS,
               cda->errhp);
    assignCdaCodes(env, self, cda);
  }
  sword st = OCIStmtExecute(cda->svchp, cda->stmthp, cda->errhp, static_cast<ub4>(rows), 0, nullptr,
                            nullptr, OCI_DEFAULT);
  if (cda->longCount > 0) return arrayFetch(env, self, cda, rows);
  if (st == OCI_NO_DATA) st = OCI_SUCCESS;
  assignCdaCodesKeeping(env, self, cda);
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_fetch(JNIEnv* env, jobject self) {
  StatementLocks locks;
  cdadata* cda = lockStatement(env, self, &locks);
  if (cda == nullptr) return JNI_FALSE;
  if (!fetchFits(env, cda, 1)) return JNI_FALSE;
  sword st = OCIStmtFetch(cda->stmthp, cda->errhp, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
  assignCdaCodes(env, self, cda);
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_arrayFetch(JNIEnv* env, jobject self,
                                                                     jint rows) {
  StatementLocks locks;
  cdadata* cda = lockStatement(env, self, &locks);
  if (cda == nullptr) return JNI_FALSE;
  return arrayFetch(env, self, cda, rows);
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_cancel(JNIEnv* env, jobject self) {
  if (!tw::envOk(env, self)) return JNI_FALSE;
  if (!twHasCda(env, self)) {
    TW_ThrowNullPointerException(env, "CDA is null");
    return JNI_FALSE;
  }
  // A break is meant for a call running on another thread, which holds the
  // cursor's lock: the connection (a permanent record) is reached without it.
  auto* ld = static_cast<ldadata*>(tw::BridgeState::instance().records().peekAux(
      tw::RecordKind::kCursor, env->GetIntField(self, twIds().cdadata32iD)));
  sword st = OCIBreak(ld != nullptr ? static_cast<void*>(ld->svchp) : nullptr,
                      ld != nullptr ? ld->errhp : nullptr);
  tw::RecordLock cursor = twLockCda(env, self);
  if (cursor) assignCdaCodes(env, self, cursor.as<cdadata>());
  return st != OCI_SUCCESS;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_close(JNIEnv* env, jobject self) {
  if (!tw::envOk(env, self)) return JNI_FALSE;
  tw::RecordLock cursor;
  cdadata* cda = tw::cdaOf(env, self, &cursor);
  if (cda == nullptr) return JNI_FALSE;

  cda->longCount = 0;
  cda->described = 0;
  cda->defineRows = cdadata::kNoDefines;
  if (cda->cursor_ref != nullptr) {
    env->DeleteGlobalRef(cda->cursor_ref);
    cda->cursor_ref = nullptr;
  }
  clean_longinsert_chain(env, cda);

  for (longcol_node* n = cda->lc_tail; n != nullptr; n = n->next) {
    columndata* c = liveColumn(n);
    if (c == nullptr || c->longbuf_tail == nullptr) continue;
    if (c->longbuf_head == nullptr) {
      TW_ThrowInternalError(env,
                            "in OciCursor_close longbuf_tail is not null but longbuf_head "
                            "is NULL !");
    } else if (cda->longdata_bufpool == nullptr) {
      TW_ThrowInternalError(env, "in OciCursor_close the longdata_bufpool is NULL");
    } else {
      longdata_node::releasechain(&c->longbuf_head, &c->longbuf_tail, cda->longdata_bufpool);
    }
  }
  if (cda->lc_tail != nullptr) {
    if (cda->lc_head != nullptr) {
      longcol_node::destroychain(&cda->lc_head, &cda->lc_tail);
    } else {
      TW_ThrowInternalError(env, "in OciCursor_close lc_tail is not null but lc_head is NULL !");
    }
  }
  delete cda->longdata_bufpool;
  cda->longdata_bufpool = nullptr;

  sword st = OCI_SUCCESS;
  if (cda->stmthp != nullptr) st = OCIHandleFree(cda->stmthp, OCI_HTYPE_STMT);
  cda->stmthp = nullptr;
  cda->releaseHanded();
  {
    tw::HeldException held(env);
    const TwJavaIds& ids = twIds();
    env->SetIntField(self, ids.cdaerrorcodeiD, errorCode(cda->errhp));
    env->SetIntField(self, ids.parsererroffsetiD, 0);
    env->SetIntField(self, ids.oserrcodeiD, 0);
    env->SetIntField(self, ids.warnflagsiD, 0);
  }
  return st != OCI_SUCCESS;
}

JNIEXPORT jint JNICALL Java_tarnwick_db_oci_OciCursor_oopt(JNIEnv* env, jobject self, jint) {
  if (!tw::envOk(env, self)) return 0;
  TW_ThrowNullPointerException(env, "The functionality of oopt does not exist in OCI8");
  return 0;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_isBlobColumn(JNIEnv* env, jobject self,
                                                                       jobject col) {
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return JNI_FALSE;
  return c->internal_dbtype == 8 || c->internal_dbtype == 24;
}

JNIEXPORT jboolean JNICALL Java_tarnwick_db_oci_OciCursor_isOCI8ILOBColumn(JNIEnv* env,
                                                                           jobject self,
                                                                           jobject col) {
  tw::RecordLock cursor, column;
  cdadata* cda;
  columndata* c;
  if (!tw::cursorAndColumn(env, self, col, &cursor, &cda, &column, &c)) return JNI_FALSE;
  return c->internal_dbtype == 112 || c->internal_dbtype == 113;
}

JNIEXPORT void JNICALL Java_tarnwick_db_oci_OciCursor_native_1finalize(JNIEnv* env, jobject self) {
  if (!tw::envOk(env, self)) return;
  // Waits for a call running on another thread; calls after this one find
  // no record.
  tw::RecordLock cursor = twLockCda(env, self);
  auto* cda = cursor.as<cdadata>();
  if (cda == nullptr) return;
  // A cursor finalised without close still holds the reference of its first
  // streamed bind.
  if (cda->cursor_ref != nullptr) env->DeleteGlobalRef(cda->cursor_ref);
  cda->cursor_ref = nullptr;
  clean_longinsert_chain(env, cda);
  // Nothing can use the statement handle any more; its binds and defines
  // go with it, so the records handed to it can go too.
  if (cda->stmthp != nullptr) OCIHandleFree(cda->stmthp, OCI_HTYPE_STMT);
  cda->stmthp = nullptr;
  cda->releaseHanded();
  // The record itself goes when the lock is released, or, when it is bound
  // into another cursor's statement, when that statement lets go of it.
  twRetireCda(env, self, cursor);
}

}  // extern "C"

namespace {

jboolean arrayFetch(JNIEnv* env, jobject self, cdadata* cda, jint rows) {
  int pieceSize = longBufferSize(env, self);
  if (cda->longCount > 0) rows = 1;
  if (!fetchFits(env, cda, rows)) return JNI_FALSE;

  sword st =
      OCIStmtFetch(cda->stmthp, cda->errhp, static_cast<ub4>(rows), OCI_FETCH_NEXT, OCI_DEFAULT);
  assignCdaCodes(env, self, cda);
  if (errorCode(cda->errhp) == kOraNextPieceRequired) {
    clearCdaErrorCodes(env, self);
    st = OCI_SUCCESS;
    tw::trace(
        "***  OCIStmtExecute 2:  caught ORA-03130  buffer for next piece req'd, "
        "swallowing\n");
  }
  if (st == OCI_NO_DATA) return JNI_TRUE;
  if (cda->longCount == 0) return st != OCI_SUCCESS;

  if (pieceSize < 1) {
    char msg[96];
    snprintf(msg, sizeof msg, "LONG piece size %d is not positive", pieceSize);
    TW_ThrowByName(env, "java/lang/IllegalArgumentException", msg);
    return JNI_FALSE;
  }
  if (cda->longdata_bufpool == nullptr) {
    cda->longdata_bufpool = new (std::nothrow) LongdataBufPool;
    if (cda->longdata_bufpool == nullptr) {
      TW_ThrowOutOfMemoryError(env, " - out of memory, allocating LONG data buffer");
      return JNI_FALSE;
    }
  }
  int lcolsprocessed = 0;
  longcol_node* node = nullptr;
  columndata* col = nullptr;
  sword loopStatus;
  for (;;) {
    void* define = nullptr;
    ub4 htype = OCI_HTYPE_DEFINE, iter = 0, idx = 0;
    ub1 inout = 0, piece = OCI_ONE_PIECE;
    loopStatus =
        OCIStmtGetPieceInfo(cda->stmthp, cda->errhp, &define, &htype, &inout, &iter, &idx, &piece);
    if (loopStatus != OCI_SUCCESS) break;
    if (piece == OCI_ONE_PIECE) {
      if (++lcolsprocessed > cda->longCount) break;
      node = lcolsprocessed == 1 ? cda->lc_tail : (node != nullptr ? node->next : nullptr);
      if (node == nullptr) {
        TW_ThrowInternalError(env, "in LONG fetch, got NULL longcol_node pointer !");
        return JNI_FALSE;
      }
      col = liveColumn(node);
      if (col == nullptr) {
        TW_ThrowInternalError(env,
                              "in LONG fetch, got NULL column data from longcol_node pointer !");
        return JNI_FALSE;
      }
      if (col->longbuf_tail != nullptr) {
        longdata_node::releasechain(&col->longbuf_head, &col->longbuf_tail, cda->longdata_bufpool);
      }
    } else if (col == nullptr) {
      // A piece before any column started has nowhere to go.
      loopStatus = OCI_ERROR;
      break;
    }
    longdata_node* buf = longdata_node::queue(&col->longbuf_head, &col->longbuf_tail, pieceSize,
                                              cda->longdata_bufpool);
    if (buf == nullptr) {
      TW_ThrowOutOfMemoryError(env, " - out of memory, allocating LONG data buffer");
      return JNI_FALSE;
    }
    ub4 alen = static_cast<ub4>(pieceSize);
    loopStatus = OCIStmtSetPieceInfo(define, OCI_HTYPE_DEFINE, cda->errhp, buf->buf, &alen, piece,
                                     nullptr, nullptr);
    sword pst =
        OCIStmtFetch(cda->stmthp, cda->errhp, static_cast<ub4>(rows), OCI_FETCH_NEXT, OCI_DEFAULT);
    if (pst == OCI_NO_DATA) {
      buf->len = 0;
      break;
    }
    if (alen != 0) {
      // OCI reports what it placed; never more than the buffer holds.
      buf->len = alen > static_cast<ub4>(buf->bufsize) ? buf->bufsize : static_cast<int>(alen);
      if (tw::tracing()) {
        tw::say("\n ----  we read back piece %i of length %i as data: '%.*s'\n", piece, buf->len,
                buf->len, reinterpret_cast<const char*>(buf->buf));
        longdata_node::print(col->longbuf_tail);
        tw::say(" total length %d\n", longdata_node::getlongsize(col->longbuf_tail));
      }
    }
    if (pst != OCI_NEED_DATA) {
      // A piece fetch that failed must not end as a successful fetch.
      if (pst != OCI_SUCCESS) {
        loopStatus = pst;
        assignCdaCodes(env, self, cda);
      }
      break;
    }
  }
  return loopStatus != OCI_SUCCESS;
}

}  // namespace
