// Statements: prepare, execute, binds (plain and data-at-execute), defines,
// fetch, describe and piece calls. What runs a statement is the back-end of
// its connection (backend.h); the rows come back through the core's fetch
// (fetch.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"
#include "lob.h"
#include "session.h"
#include "sqltext.h"
#include "stmtcore.h"
#include "values.h"

using namespace tw::oci;

// Dropping the cursor goes through finalize, under the connection's lock.
OCIStmt::~OCIStmt() { finalize(); }

// A statement may be freed on any thread, while its connection is in use on
// another one (SQLite runs without its own mutex): its cursor is reset or
// dropped under the connection's lock, which may be held already.
std::unique_lock<std::recursive_mutex> OCIStmt::lockConn() {
  // A statement with no connection yet has nothing to guard, so the lock returned owns no mutex.
  return conn ? std::unique_lock<std::recursive_mutex>(conn->mu)
              : std::unique_lock<std::recursive_mutex>();
}

void OCIStmt::finalize() {
  auto g = lockConn();
  // The statement is left without a cursor; pending pieces and counters are left for
  // resetExecution.
  cursor.reset();
}

void OCIStmt::resetExecution() {
  auto g = lockConn();
  // A cursor that resets is kept for the next execution; one whose reset fails is dropped, so a
  // cursor in an unknown state is not reused.
  if (cursor && !cursor->reset()) cursor.reset();
  // Binds, defines and the description survive; only the progress of the last execution and any
  // pending piecewise fetch are cleared.
  executed = done = false;
  rowCount = rowsFetched = 0;
  piecePending = pieceBufSet = false;
  pieceDefines.clear();
  pieceValues.clear();
  pieceData.clear();
}

namespace tw::oci {

namespace {

constexpr size_t kMaxPieceTotal = 1000000000;  // SQLite's default value limit

// A type outside this list is refused with kOraUnsupportedType when bound; SQLT_RSET is usable
// only as the cursor variable of a BEGIN OPEN block.
bool supportedBindType(ub2 t) {
  switch (t) {
    case SQLT_CHR:
    case SQLT_INT:
    case SQLT_FLT:
    case SQLT_STR:
    case SQLT_LNG:
    case SQLT_DAT:
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_AFC:
    case SQLT_AVC:
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_RSET:
      return true;
    default:
      return false;
  }
}

// Defines take the bind types except the cursor variable.
bool supportedDefineType(ub2 t) { return t != SQLT_RSET && supportedBindType(t); }

}  // namespace

// Only ASCII letters are upper-cased, whatever the locale; other bytes, UTF-8 ones included, pass
// through, and a null pointer gives "".
std::string upper(const char* s) {
  std::string u = s ? s : "";
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return u;
}

void clearDescription(OCIStmt* s) {
  // The cursor goes together with what was described of it: the parameter descriptors and the
  // column count.
  s->finalize();
  s->params.clear();
  s->columns = 0;
}

// Everything here is derived from s->text alone, in the dialect that postgres selects. LONG
// columns are converted before placeholders are renumbered, so the text gets both: "SELECT * FROM
// t WHERE id = :id FOR UPDATE" gives sqliteText "SELECT * FROM t WHERE id = ?1 ", one placeholder
// and forUpdate set.
void readStatementText(OCIStmt* s, bool postgres) {
  sqltext::Dialect d = postgres ? sqltext::Dialect::Postgres : sqltext::Dialect::Sqlite;
  s->serverRead = postgres;
  s->stmtType = sqltext::statementType(s->text, d);
  // Only the flag is kept; prepareOpenCursor parses the block again.
  s->openCursor = sqltext::parseOpenCursor(s->text, d).matched;
  sqltext::Rewritten r =
      sqltext::rewrite(s->stmtType == OCI_STMT_CREATE || s->stmtType == OCI_STMT_ALTER
                           ? sqltext::longColumnsAsText(s->text, d)
                           : s->text,
                       d);
  s->sqliteText = r.sql;
  s->placeholders = r.placeholders;
  s->forUpdate = r.forUpdate;
}

// The value of one bind for iteration `iter`.
sword materialise(OCIBind* b, ub4 iter, OCIError* err, BindValue* v) {
  *v = BindValue();
  // Each OCI_SUCCESS return that leaves v untouched binds NULL, v having been reset above. A
  // cursor variable only has meaning where prepareOpenCursor takes it, so it is refused as a
  // value.
  if (b->dty == SQLT_RSET)
    return fail(err, kOraUnsupportedType, "cursor variable outside BEGIN OPEN");
  // The value is pulled from the OCIBindDynamic callback in pieces and concatenated; the callback
  // gets iteration iter and index 0.
  if (b->mode & OCI_DATA_AT_EXEC) {
    if (b->icbf == nullptr)
      return fail(err, kOraUnsupportedType, "data at execute needs OCIBindDynamic");
    std::string data;
    bool isNull = false;
    int empties = 0;
    for (int call = 0;; call++) {
      dvoid* buf = nullptr;
      ub4 alen = 0;
      // The bind's own indicator counts unless the callback hands another.
      dvoid* ind = b->indp ? static_cast<dvoid*>(&b->indp[iter]) : nullptr;
      // The first call announces OCI_FIRST_PIECE and later ones OCI_NEXT_PIECE; the callback may
      // overwrite piece, and the loop ends once it reports the last or only piece. Three 100-byte
      // pieces, the third marked OCI_LAST_PIECE, make a 300-byte value.
      ub1 piece = call == 0 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE;
      if (b->icbf(b->ictx, b, iter, 0, &buf, &alen, &piece, &ind) != OCI_CONTINUE)
        return fail(err, kOraCallbackError);
      // A null indicator from any one call makes the whole value NULL, whatever data came.
      if (ind != nullptr && *static_cast<sb2*>(ind) == OCI_IND_NULL) isNull = true;
      if (buf != nullptr && alen > 0) {
        // Tested before appending, so the total never exceeds the limit; a piece that would pass
        // it fails the bind.
        if (data.size() + alen > kMaxPieceTotal)
          return fail(err, kOraCallbackError, "value too long");
        data.append(static_cast<const char*>(buf), alen);
        empties = 0;
      } else if (++empties > 1000) {
        return fail(err, kOraCallbackError, "no end of the piecewise value");
      }
      if (piece == OCI_LAST_PIECE || piece == OCI_ONE_PIECE) break;
    }
    // An empty value binds NULL, as a NULL indicator does.
    if (isNull || data.empty()) return OCI_SUCCESS;
    // BIN and LBI binds become binary; every other type becomes text.
    v->kind = (b->dty == SQLT_BIN || b->dty == SQLT_LBI) ? BindValue::Blob : BindValue::Text;
    v->bytes.swap(data);
    return OCI_SUCCESS;
  }
  // For LOBs valuep is an array of locator pointers, one per iteration.
  if (b->dty == SQLT_CLOB || b->dty == SQLT_BLOB) {
    if (b->indp && b->indp[iter] == OCI_IND_NULL) return OCI_SUCCESS;
    OCILobLocator* loc = b->valuep ? static_cast<OCILobLocator**>(b->valuep)[iter] : nullptr;
    // The pointer must be a LOB locator handle with state behind it.
    if (checked<OCILobLocator>(loc, OCI_DTYPE_LOB) == nullptr || !loc->state)
      return fail(err, kOraInvalidLob);
    std::string data;
    // The shared_ptr copy keeps the LobState alive for the whole read.
    std::shared_ptr<LobState> state = loc->state;
    if (state->rowBacked() && state->conn != b->stmt->conn) {
      // A LOB of another connection is read under that connection's lock.
      CallLock g(*state->conn);
      if (lobContent(*state, err, &data) != OCI_SUCCESS) return OCI_ERROR;
    } else if (lobContent(*state, err, &data) != OCI_SUCCESS) {
      return OCI_ERROR;
    }
    v->kind = b->dty == SQLT_CLOB ? BindValue::Text : BindValue::Blob;
    v->bytes.swap(data);
    return OCI_SUCCESS;
  }
  if (b->indp && b->indp[iter] == OCI_IND_NULL) return OCI_SUCCESS;
  if (b->valuep == nullptr) return OCI_SUCCESS;  // no value: NULL
  // Each iteration's value sits valueSz bytes after the last, a negative size counting as 0: with
  // valueSz 8, iteration 2 is read at valuep + 16.
  const char* p =
      static_cast<const char*>(b->valuep) + (size_t)iter * (size_t)std::max(b->valueSz, 0);
  // The length is alenp[iter] when given, otherwise valueSz, and never more than valueSz: an alen
  // of 50 with a 20-byte value reads 20 bytes.
  size_t len = b->alenp ? b->alenp[iter] : (size_t)std::max(b->valueSz, 0);
  if (b->valueSz >= 0 && len > (size_t)b->valueSz) len = (size_t)b->valueSz;
  switch (b->dty) {
    case SQLT_INT:
      v->kind = BindValue::Int;
      // The width comes from valueSz, not from the length; the integer is signed and widened into
      // v->i, and memcpy copies it from a buffer of any alignment.
      switch (b->valueSz) {
        case 1: {
          int8_t x;
          memcpy(&x, p, 1);
          v->i = x;
          break;
        }
        case 2: {
          int16_t x;
          memcpy(&x, p, 2);
          v->i = x;
          break;
        }
        case 4: {
          int32_t x;
          memcpy(&x, p, 4);
          v->i = x;
          break;
        }
        case 8: {
          int64_t x;
          memcpy(&x, p, 8);
          v->i = x;
          break;
        }
        default:
          return fail(err, kOraUnsupportedType, "integer size");
      }
      return OCI_SUCCESS;
    case SQLT_FLT:
      v->kind = BindValue::Real;
      // A 4-byte float is widened to double and an 8-byte one copied as it is.
      if (b->valueSz == 4) {
        float x;
        memcpy(&x, p, 4);
        v->d = x;
      } else if (b->valueSz == 8)
        memcpy(&v->d, p, 8);
      else
        return fail(err, kOraUnsupportedType, "floating-point size");
      // A NUMBER holds neither infinity nor NaN; refused as Oracle does,
      // never stored as something else.
      if (!std::isfinite(v->d)) return fail(err, kOraNumericOverflow);
      return OCI_SUCCESS;
    case SQLT_STR:
    case SQLT_AVC:
      // For these types the length runs to the first NUL within valueSz bytes, and alenp is
      // ignored; a buffer without NUL is taken whole.
      len = strnlen(p, (size_t)std::max(b->valueSz, 0));
      break;
    case SQLT_DAT: {
      // A DATE is a fixed 7-byte value turned into text by dateToText, whose non-zero code becomes
      // the error reported.
      if (b->valueSz < 7) return fail(err, kOraInvalidNumber, "DATE needs 7 bytes");
      int code = dateToText(reinterpret_cast<const ub1*>(p), &v->bytes);
      if (code != 0) return fail(err, code);
      v->kind = BindValue::Text;
      return OCI_SUCCESS;
    }
    // CHR, LNG, BIN, LBI and AFC values are taken as len raw bytes below; LOBs and cursors were
    // handled earlier.
    default:
      break;
  }
  // Oracle stores a zero-length string or RAW as NULL.
  if (len == 0) return OCI_SUCCESS;
  v->kind = (b->dty == SQLT_BIN || b->dty == SQLT_LBI) ? BindValue::Blob : BindValue::Text;
  v->bytes.assign(p, len);
  return OCI_SUCCESS;
}

OCIStmt* prepareOpenCursor(OCIStmt* s, bool postgres, OCIError* err) {
  // Each failure here records its error in err and returns nullptr through refuse.
  auto refuse = [err](int code, const char* detail = "") -> OCIStmt* {
    fail(err, code, detail);
    return nullptr;
  };
  sqltext::OpenCursor oc = sqltext::parseOpenCursor(
      s->text, postgres ? sqltext::Dialect::Postgres : sqltext::Dialect::Sqlite);
  // The cursor variable must be bound at the block's first position.
  auto it = s->binds.find((ub4)oc.cursorPosition);
  if (it == s->binds.end()) return refuse(kOraNotAllBound);
  OCIBind* cb = it->second.get();
  if (cb->dty != SQLT_RSET || cb->valuep == nullptr)
    return refuse(kOraUnsupportedType, "the cursor variable must be bound as SQLT_RSET");
  // valuep holds the address of the application's OCIStmt* variable; the statement it names, which
  // must differ from the block, receives the query.
  OCIStmt* inner = checked<OCIStmt>(*static_cast<OCIStmt**>(cb->valuep), OCI_HTYPE_STMT);
  if (inner == nullptr || inner == s) return refuse(kOraInvalidHandle);
  // Binds past the query's placeholders are refused: for "BEGIN OPEN :c FOR SELECT a FROM t WHERE
  // b = :x; END;" positions 1 and 2 are allowed and a bind at 3 fails.
  for (auto& kv : s->binds)
    if (kv.first > (ub4)(oc.argOffset + oc.query.placeholders)) return refuse(kOraIllegalVariable);
  std::vector<BindValue> args;
  // Query placeholder k comes from block position argOffset + k, read now at iteration 0; the
  // copies are what the inner statement runs with, whatever the application's buffers hold later.
  for (int k = 1; k <= oc.query.placeholders; k++) {
    auto b = s->binds.find((ub4)(oc.argOffset + k));
    if (b == s->binds.end()) return refuse(kOraNotAllBound);
    BindValue v;
    if (materialise(b->second.get(), 0, err, &v) != OCI_SUCCESS) return nullptr;
    args.push_back(std::move(v));
  }
  // Any earlier cursor and description of the inner statement are dropped before it takes the new
  // query.
  inner->resetExecution();
  clearDescription(inner);
  // The inner statement's text is the whole block; what runs is sqliteText.
  inner->text = s->text;
  inner->sqliteText = oc.query.sql;
  inner->placeholders = oc.query.placeholders;
  inner->forUpdate = oc.query.forUpdate;
  // SELECT with command code 3, the code sqlFunctionCode gives for a SELECT.
  inner->stmtType = OCI_STMT_SELECT;
  inner->sqlFnCode = 3;
  inner->openCursor = false;
  inner->serverRead = postgres;  // its text is the block; the query is read already
  // The inner statement's own binds and defines are dropped; its inputs now come only from
  // inherited.
  inner->binds.clear();
  inner->defines.clear();
  inner->inherited = std::move(args);
  inner->conn = s->conn;
  return inner;
}

sword collectBinds(OCIStmt* s, ub4 iter, OCIError* err, std::vector<BindValue>* out) {
  out->clear();
  // A statement opened by BEGIN OPEN uses its inherited values for every iteration, and its own
  // binds are not looked at.
  if (!s->inherited.empty()) {
    *out = s->inherited;
    return OCI_SUCCESS;
  }
  // A bind past the last placeholder is an error, not ignored: with 2 placeholders a bind at 3
  // fails even when 1 and 2 are bound.
  for (auto& kv : s->binds)
    if (kv.first > (ub4)s->placeholders) return fail(err, kOraIllegalVariable);
  // Values follow placeholder order, and every position from 1 to placeholders must be bound:
  // binding 1 and 3 of 3 fails at 2.
  for (int k = 1; k <= s->placeholders; k++) {
    auto it = s->binds.find((ub4)k);
    if (it == s->binds.end()) return fail(err, kOraNotAllBound);
    BindValue v;
    if (materialise(it->second.get(), iter, err, &v) != OCI_SUCCESS) return OCI_ERROR;
    out->push_back(std::move(v));
  }
  return OCI_SUCCESS;
}

namespace {

template <typename F>
sword withStmtLock(OCIStmt* s, OCIError* err, F&& f) {
  // A statement with no connection runs f without a lock; otherwise f runs under the connection's
  // CallLock and only while the connection is open.
  if (!s->conn) return f();
  CallLock g(*s->conn);
  if (!s->conn->isOpen()) return fail(err, kOraNotConnected);
  return f();
}

}  // namespace

}  // namespace tw::oci

extern "C" {

// The last two arguments are not used.
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const text* stmt, ub4 stmt_len, ub4, ub4) {
  // Any C++ exception becomes OCI_ERROR here, so none crosses the C interface.
  try {
    OCIStmt* s = checked<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (s == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnPrepare;
    if (errhp) errhp->clear();
    // The statement keeps its last connection, so that it can be described
    // before it is executed again there; an execute on another connection
    // starts afresh.
    if (s->conn) {
      CallLock g(*s->conn);
      s->resetExecution();
      clearDescription(s);
    }
    // This part also runs for a statement that has no connection, where the resets take no lock.
    return [&]() -> sword {
      s->resetExecution();
      clearDescription(s);
      s->binds.clear();
      s->defines.clear();
      // Clearing inherited puts a statement once filled by BEGIN OPEN back on its own binds.
      s->inherited.clear();
      s->text.clear();
      // text is already cleared, so a failed prepare leaves the statement unprepared and a later
      // execute fails with kOraNotPrepared.
      if (stmt == nullptr || stmt_len == 0) return fail(errhp, kOraInvalidLength);
      s->text.assign(reinterpret_cast<const char*>(stmt), stmt_len);
      // The command code and the rest of the text's reading use the SQLite dialect.
      s->sqlFnCode = sqltext::sqlFunctionCode(s->text);
      readStatementText(s, false);
      return OCI_SUCCESS;
    }();
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot*, OCISnapshot*, ub4 mode) {
  try {
    OCISvcCtx* svc = checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    OCIStmt* s = checked<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (svc == nullptr || s == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnExecute;
    if (errhp) errhp->clear();
    ConnPtr c;
    // connFor gives the service context's connection, or fails with the error already recorded.
    if (connFor(svc, errhp, &c) != OCI_SUCCESS) return OCI_ERROR;
    CallLock g(*c);
    if (!c->isOpen()) return fail(errhp, kOraNotConnected);
    if (s->text.empty()) return fail(errhp, kOraNotPrepared);
    // On a different connection the statement's cursor and description are dropped while s->conn
    // still names the old connection, so finalize locks that one; binds and defines are kept.
    if (s->conn != c) {
      clearDescription(s);
      s->conn = c;
    }
    // Runs after the switch, so any cursor left is reset under the new connection's lock.
    s->resetExecution();
    return c->backend->execute(s, iters, rowoff, mode, errhp);
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2, ub4) {
  try {
    OCIStmt* s = checked<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (s == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnFetch;
    if (errhp) errhp->clear();
    // The trailing orientation and mode arguments are not used; fetchRows does the work under the
    // connection's lock.
    return withStmtLock(s, errhp, [&]() { return fetchRows(s, nrows, errhp); });
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIParamGet(const dvoid* hndlp, ub4 htype, OCIError* errhp, dvoid** parmdpp, ub4 pos) {
  try {
    // Only statement handles are described; any other htype gives OCI_INVALID_HANDLE.
    OCIStmt* s = htype == OCI_HTYPE_STMT ? checked<OCIStmt>(hndlp, OCI_HTYPE_STMT) : nullptr;
    if (s == nullptr || parmdpp == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnDescribe;
    if (errhp) errhp->clear();
    return withStmtLock(s, errhp, [&]() -> sword {
      if (!s->conn) return fail(errhp, kOraNotExecuted);
      // The back-end describes the statement before pos is checked, so the count of params is
      // current; pos is 1-based.
      if (s->conn->backend->describe(s, errhp) != OCI_SUCCESS) return OCI_ERROR;
      if (pos < 1 || pos > s->params.size()) return fail(errhp, kOraNoDescriptor);
      *parmdpp = s->params[pos - 1].get();
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* rlenp, ub2* rcodep,
                     ub4 mode) {
  try {
    OCIStmt* s = checked<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (s == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnDefine;
    if (errhp) errhp->clear();
    return withStmtLock(s, errhp, [&]() -> sword {
      // Only the lower bound of position is checked here.
      if (position < 1) return fail(errhp, kOraNoDescriptor);
      if (!supportedDefineType(dty)) return fail(errhp, kOraUnsupportedType);
      // The pending pieces of a row refer to their define handles: one of
      // them is not replaced (freed) before its pieces are fetched.
      auto old = s->defines.find(position);
      if (s->piecePending && old != s->defines.end() &&
          std::find(s->pieceDefines.begin(), s->pieceDefines.end(), old->second.get()) !=
              s->pieceDefines.end())
        return fail(errhp, kOraFetchSequence, "pieces of this column are still to be fetched");
      // The define keeps pointers to the application's buffers, not copies; fetches write through
      // them.
      auto d = std::make_unique<OCIDefine>(s->env, s);
      d->position = position;
      d->valuep = valuep;
      d->valueSz = value_sz;
      d->dty = dty;
      d->indp = static_cast<sb2*>(indp);
      d->rlenp = rlenp;
      d->rcodep = rcodep;
      d->mode = mode;
      // LOB defines are never fetched piecewise: the dynamic flag is cleared rather than refused.
      if (dty == SQLT_CLOB || dty == SQLT_BLOB) d->mode &= ~(ub4)OCI_DYNAMIC_FETCH;
      // Piecewise fetch is allowed only for these character and binary types.
      if (d->dynamic() && dty != SQLT_LNG && dty != SQLT_LBI && dty != SQLT_CHR &&
          dty != SQLT_BIN && dty != SQLT_STR)
        return fail(errhp, kOraUnsupportedType, "piecewise fetch of this type");
      if (defnpp) *defnpp = d.get();
      s->defines[position] = std::move(d);
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

// Positions past the statement's placeholders are accepted here and refused at execute by
// collectBinds; the maximum-array and current-element arguments are not used.
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, dvoid* valuep,
                   sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp, ub2* rcodep, ub4, ub4*,
                   ub4 mode) {
  try {
    OCIStmt* s = checked<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (s == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnBind;
    if (errhp) errhp->clear();
    return withStmtLock(s, errhp, [&]() -> sword {
      if (position < 1) return fail(errhp, kOraIllegalVariable);
      if (!supportedBindType(dty)) return fail(errhp, kOraUnsupportedType);
      auto b = std::make_unique<OCIBind>(s->env, s);
      b->position = position;
      b->valuep = valuep;
      b->valueSz = value_sz;
      b->dty = dty;
      b->indp = static_cast<sb2*>(indp);
      b->alenp = alenp;
      b->rcodep = rcodep;
      b->mode = mode;
      if (bindpp) *bindpp = b.get();
      // A new bind at a position replaces the old one, together with any callback given to it
      // through OCIBindDynamic.
      s->binds[position] = std::move(b);
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

// Only the in-bind callback and its context are kept, and materialise calls them only for
// OCI_DATA_AT_EXEC binds; the out-bind pair is ignored, and no connection lock is taken.
sword OCIBindDynamic(OCIBind* bindp, OCIError* errhp, dvoid* ictxp, OCICallbackInBind icbfp, dvoid*,
                     OCICallbackOutBind) {
  OCIBind* b = checked<OCIBind>(bindp, OCI_HTYPE_BIND);
  if (b == nullptr) return OCI_INVALID_HANDLE;
  if (errhp) errhp->clear();
  b->ictx = ictxp;
  b->icbf = icbfp;
  return OCI_SUCCESS;
}

sword OCIStmtGetPieceInfo(const OCIStmt* stmtp, OCIError* errhp, dvoid** hndlpp, ub4* typep,
                          ub1* in_outp, ub4* iterp, ub4* idxp, ub1* piecep) {
  try {
    OCIStmt* s = checked<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (s == nullptr) return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    // Only fetch-side pieces exist here, so the handle is always a define and the iteration and
    // index are always 0.
    return withStmtLock(s, errhp, [&]() -> sword {
      // Valid only while a fetch waits for pieces.
      if (!s->piecePending) return fail(errhp, kOraFetchSequence);
      if (hndlpp) *hndlpp = s->pieceDefines[s->pieceIndex];
      if (typep) *typep = OCI_HTYPE_DEFINE;
      if (in_outp) *in_outp = OCI_PARAM_OUT;
      if (iterp) *iterp = 0;
      if (idxp) *idxp = 0;
      // The first piece of each column is reported as OCI_ONE_PIECE.
      if (piecep) *piecep = s->pieceFirst ? OCI_ONE_PIECE : OCI_NEXT_PIECE;
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIStmtSetPieceInfo(dvoid* hndlp, ub4 type, OCIError* errhp, const dvoid* bufp, ub4* alenp,
                          ub1, const dvoid* indp, ub2* rcodep) {
  try {
    OCIDefine* d = type == OCI_HTYPE_DEFINE ? checked<OCIDefine>(hndlp, OCI_HTYPE_DEFINE) : nullptr;
    // The statement is found through the define handle.
    if (d == nullptr) return OCI_INVALID_HANDLE;
    OCIStmt* s = d->stmt;
    if (errhp) errhp->clear();
    return withStmtLock(s, errhp, [&]() -> sword {
      // Only the define whose piece the fetch waits for is accepted; the piece argument is not
      // used.
      if (!s->piecePending || s->pieceDefines[s->pieceIndex] != d)
        return fail(errhp, kOraFetchSequence);
      // Pointers to the application's buffer, length, indicator and return code are stored for the
      // fetch that continues the column; nothing is written here.
      s->pieceBuf = const_cast<dvoid*>(bufp);
      s->pieceAlen = alenp;
      s->pieceInd = static_cast<sb2*>(const_cast<dvoid*>(indp));
      s->pieceRcode = rcodep;
      // Set only when both the buffer and the length pointer are given.
      s->pieceBufSet = bufp != nullptr && alenp != nullptr;
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

}  // extern "C"
