// Statements: prepare, execute, binds (plain and data-at-execute), defines,
// array and piecewise fetch, describe, and nested cursors opened by
// "BEGIN OPEN :n FOR <query>; END;".
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "lob.h"
#include "session.h"
#include "sqltext.h"
#include "stmtcore.h"
#include "values.h"

using namespace tw::oci;

OCIStmt::~OCIStmt() { finalize(); }

void OCIStmt::unlive() {
  if (!live) return;
  live = false;
  if (conn) {
    std::lock_guard<std::recursive_mutex> g(conn->mu);
    conn->liveQueries.erase(this);
  }
}

void OCIStmt::releaseHeld() {
  for (sqlite3_value* v : held) sqlite3_value_free(v);
  held.clear();
  held.shrink_to_fit();
  holding = false;
  heldCols = heldPos = 0;
  heldError = 0;
  heldErrorDetail.clear();
}

// A statement may be freed on any thread, while its connection is in use on
// another one (SQLite runs without its own mutex): its SQLite statement is
// reset or finalised under the connection's lock, which may be held already.
std::unique_lock<std::recursive_mutex> OCIStmt::lockConn() {
  return conn ? std::unique_lock<std::recursive_mutex>(conn->mu)
              : std::unique_lock<std::recursive_mutex>();
}

void OCIStmt::finalize() {
  auto g = lockConn();
  unlive();
  releaseHeld();
  cursor.reset();
  if (st != nullptr) sqlite3_finalize(st);
  st = nullptr;
}

void OCIStmt::resetExecution() {
  auto g = lockConn();
  unlive();
  releaseHeld();
  cursor.reset();
  if (st != nullptr) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  executed = rowPending = done = false;
  rowCount = rowsFetched = 0;
  piecePending = pieceBufSet = false;
  pieceDefines.clear();
  pieceValues.clear();
  pieceData.clear();
}

namespace tw::oci {

ub4 stmtParamCount(OCIStmt* s) { return s->st || s->cursor ? (ub4)s->columns : 0; }

namespace {

// Takes the undelivered rows of a live query into memory and resets its
// SQLite statement. REQUIRES: the connection's mu held.
void holdRows(OCIStmt* q) {
  int total = sqlite3_column_count(q->st);
  q->releaseHeld();
  q->holding = true;
  q->heldCols = (size_t)total;
  auto take = [&]() -> bool {
    for (int c = 0; c < total; c++) {
      sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(q->st, c));
      if (v == nullptr) return false;
      q->held.push_back(v);
    }
    return true;
  };
  bool ok = !q->rowPending || take();
  while (ok && !q->done) {
    int rc = sqlite3_step(q->st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3* db = q->conn->db;
      q->heldError =
          oraCodeForSqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db), &q->heldErrorDetail);
      break;
    }
    ok = take();
  }
  if (!ok) {
    // Out of memory: drop the partial row, end the rows there with an error.
    q->held.resize(q->held.size() - q->held.size() % (size_t)std::max(total, 1));
    q->heldError = kOraApplication;
    q->heldErrorDetail = "out of memory keeping the rows of an open query";
  }
  sqlite3_reset(q->st);
  q->rowPending = false;
  q->unlive();
}

}  // namespace

void holdOpenQueries(Conn& c, OCIStmt* except) {
  if (c.liveQueries.empty()) return;
  std::vector<OCIStmt*> open(c.liveQueries.begin(), c.liveQueries.end());
  for (OCIStmt* q : open)
    if (q != except && q->st != nullptr) holdRows(q);
}

namespace {

// One row of a query's result: the current row of its SQLite statement, or a
// row it holds in memory. Conversions between types are SQLite's own in
// both cases.
struct RowView {
  sqlite3_stmt* st = nullptr;
  sqlite3_value* const* v = nullptr;
  int type(int c) const { return v ? sqlite3_value_type(v[c]) : sqlite3_column_type(st, c); }
  sqlite3_int64 int64(int c) const {
    return v ? sqlite3_value_int64(v[c]) : sqlite3_column_int64(st, c);
  }
  double dbl(int c) const { return v ? sqlite3_value_double(v[c]) : sqlite3_column_double(st, c); }
  const unsigned char* text(int c) const {
    return v ? sqlite3_value_text(v[c]) : sqlite3_column_text(st, c);
  }
  const void* blob(int c) const {
    return v ? sqlite3_value_blob(v[c]) : sqlite3_column_blob(st, c);
  }
  int bytes(int c) const { return v ? sqlite3_value_bytes(v[c]) : sqlite3_column_bytes(st, c); }
};

constexpr size_t kMaxPieceTotal = 1000000000;  // SQLite's default value limit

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

bool supportedDefineType(ub2 t) { return t != SQLT_RSET && supportedBindType(t); }

bool isTextType(ub2 t) {
  return t == SQLT_CHR || t == SQLT_STR || t == SQLT_LNG || t == SQLT_AFC || t == SQLT_AVC;
}

}  // namespace

std::string upper(const char* s) {
  std::string u = s ? s : "";
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return u;
}

void clearDescription(OCIStmt* s) {
  s->finalize();
  s->params.clear();
  s->columns = 0;
  s->hiddenRowidCol = -1;
}

namespace {

bool isWord(const std::string& sql, const char* w) {
  auto toks = sqltext::tokenize(sql);
  if (toks.empty() || toks[0].kind != sqltext::Token::Word) return false;
  return upper(sql.substr(toks[0].start, toks[0].end - toks[0].start).c_str()) == w;
}

// Builds the parameter descriptors of the prepared query.
void describe(OCIStmt* s) {
  int total = sqlite3_column_count(s->st);
  s->columns = s->hiddenRowidCol >= 0 ? total - 1 : total;
  s->params.clear();
  for (int c = 0; c < s->columns; c++) {
    auto p = std::make_unique<OCIParam>(s->env);
    p->name = upper(sqlite3_column_name(s->st, c));
    const char* decl = sqlite3_column_decltype(s->st, c);
    // Expressions have no declared type: take it from the expression's form.
    std::string hint = decl ? std::string() : sqltext::selectItemType(s->sqliteText, c);
    ColumnType t = columnTypeFromDecl(decl ? decl : hint.c_str());
    p->dataType = t.type;
    p->dataSize = t.size;
    p->precision = t.precision;
    p->scale = t.scale;
    const char* table = sqlite3_column_table_name(s->st, c);
    const char* origin = sqlite3_column_origin_name(s->st, c);
    int notNull = 0;
    if (table && origin &&
        sqlite3_table_column_metadata(sqlite3_db_handle(s->st),
                                      sqlite3_column_database_name(s->st, c), table, origin,
                                      nullptr, nullptr, &notNull, nullptr, nullptr) == SQLITE_OK)
      p->isNull = notNull ? 0 : 1;
    s->params.push_back(std::move(p));
  }
}

// Prepares the SQLite statement for the current text on `s->conn`.
sword prepareSqlite(OCIStmt* s, OCIError* err) {
  if (s->st != nullptr) return OCI_SUCCESS;
  sqlite3* db = s->conn->db;
  int rc =
      sqlite3_prepare_v2(db, s->sqliteText.c_str(), (int)s->sqliteText.size(), &s->st, nullptr);
  if (rc != SQLITE_OK) {
    s->st = nullptr;
    return failSqlite(err, db, rc);
  }
  if (s->stmtType == OCI_STMT_SELECT) {
    // Queries with LOB columns over one table also select the row id, so
    // that the fetched locators can be written through.
    bool lob = false;
    for (int c = 0; c < sqlite3_column_count(s->st); c++) {
      ub2 t = columnTypeFromDecl(sqlite3_column_decltype(s->st, c)).type;
      if (t == SQLT_BLOB || t == SQLT_CLOB) lob = true;
    }
    std::string alt = lob ? sqltext::withRowid(s->sqliteText) : std::string();
    sqlite3_stmt* st2 = nullptr;
    if (!alt.empty() &&
        sqlite3_prepare_v2(db, alt.c_str(), (int)alt.size(), &st2, nullptr) == SQLITE_OK) {
      s->hiddenRowidCol = sqlite3_column_count(s->st);
      sqlite3_finalize(s->st);
      s->st = st2;
    } else {
      sqlite3_finalize(st2);
    }
  }
  describe(s);
  return OCI_SUCCESS;
}

}  // namespace

void readStatementText(OCIStmt* s, bool postgres) {
  sqltext::Dialect d = postgres ? sqltext::Dialect::Postgres : sqltext::Dialect::Sqlite;
  s->serverRead = postgres;
  s->stmtType = sqltext::statementType(s->text, d);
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
  if (b->dty == SQLT_RSET)
    return fail(err, kOraUnsupportedType, "cursor variable outside BEGIN OPEN");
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
      ub1 piece = call == 0 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE;
      if (b->icbf(b->ictx, b, iter, 0, &buf, &alen, &piece, &ind) != OCI_CONTINUE)
        return fail(err, kOraCallbackError);
      if (ind != nullptr && *static_cast<sb2*>(ind) == OCI_IND_NULL) isNull = true;
      if (buf != nullptr && alen > 0) {
        if (data.size() + alen > kMaxPieceTotal)
          return fail(err, kOraCallbackError, "value too long");
        data.append(static_cast<const char*>(buf), alen);
        empties = 0;
      } else if (++empties > 1000) {
        return fail(err, kOraCallbackError, "no end of the piecewise value");
      }
      if (piece == OCI_LAST_PIECE || piece == OCI_ONE_PIECE) break;
    }
    if (isNull || data.empty()) return OCI_SUCCESS;
    v->kind = (b->dty == SQLT_BIN || b->dty == SQLT_LBI) ? BindValue::Blob : BindValue::Text;
    v->bytes.swap(data);
    return OCI_SUCCESS;
  }
  if (b->dty == SQLT_CLOB || b->dty == SQLT_BLOB) {
    if (b->indp && b->indp[iter] == OCI_IND_NULL) return OCI_SUCCESS;
    OCILobLocator* loc = b->valuep ? static_cast<OCILobLocator**>(b->valuep)[iter] : nullptr;
    if (checked<OCILobLocator>(loc, OCI_DTYPE_LOB) == nullptr || !loc->state)
      return fail(err, kOraInvalidLob);
    std::string data;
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
  const char* p =
      static_cast<const char*>(b->valuep) + (size_t)iter * (size_t)std::max(b->valueSz, 0);
  size_t len = b->alenp ? b->alenp[iter] : (size_t)std::max(b->valueSz, 0);
  if (b->valueSz >= 0 && len > (size_t)b->valueSz) len = (size_t)b->valueSz;
  switch (b->dty) {
    case SQLT_INT:
      v->kind = BindValue::Int;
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
      len = strnlen(p, (size_t)std::max(b->valueSz, 0));
      break;
    case SQLT_DAT: {
      if (b->valueSz < 7) return fail(err, kOraInvalidNumber, "DATE needs 7 bytes");
      int code = dateToText(reinterpret_cast<const ub1*>(p), &v->bytes);
      if (code != 0) return fail(err, code);
      v->kind = BindValue::Text;
      return OCI_SUCCESS;
    }
    default:
      break;
  }
  // Oracle stores a zero-length string or RAW as NULL.
  if (len == 0) return OCI_SUCCESS;
  v->kind = (b->dty == SQLT_BIN || b->dty == SQLT_LBI) ? BindValue::Blob : BindValue::Text;
  v->bytes.assign(p, len);
  return OCI_SUCCESS;
}

sword collectBinds(OCIStmt* s, ub4 iter, OCIError* err, std::vector<BindValue>* out) {
  out->clear();
  if (!s->inherited.empty()) {
    *out = s->inherited;
    return OCI_SUCCESS;
  }
  for (auto& kv : s->binds)
    if (kv.first > (ub4)s->placeholders) return fail(err, kOraIllegalVariable);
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

void applyBinds(sqlite3_stmt* st, const std::vector<BindValue>& vals) {
  int n = sqlite3_bind_parameter_count(st);
  for (int k = 1; k <= n && k <= (int)vals.size(); k++) {
    const BindValue& v = vals[k - 1];
    switch (v.kind) {
      case BindValue::Null:
        sqlite3_bind_null(st, k);
        break;
      case BindValue::Int:
        sqlite3_bind_int64(st, k, v.i);
        break;
      case BindValue::Real:
        sqlite3_bind_double(st, k, v.d);
        break;
      case BindValue::Text:
        sqlite3_bind_text64(st, k, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case BindValue::Blob:
        sqlite3_bind_blob64(st, k, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        break;
    }
  }
}

}  // namespace

// Writes the column value of the current row into row `row` of define `d`.
// Sets *info on a truncation.
template <typename Row>
sword fillDefine(OCIStmt* s, const Row& r, OCIDefine* d, ub4 row, OCIError* err, bool* info) {
  int col = (int)d->position - 1;
  if (col < 0 || col >= s->columns) return fail(err, kOraNoDescriptor);
  sqlite3_stmt* st = s->st;  // for the column's table and origin only
  sb2* ind = d->indp ? d->indp + row : nullptr;
  ub2* rlen = d->rlenp ? d->rlenp + row : nullptr;
  ub2* rcode = d->rcodep ? d->rcodep + row : nullptr;
  int type = r.type(col);
  if (type == SQLITE_NULL) {
    if (ind == nullptr) return fail(err, kOraNullFetched);
    *ind = OCI_IND_NULL;
    if (rcode) *rcode = kOraNullFetched;
    if (rlen) *rlen = 0;
    return OCI_SUCCESS;
  }
  auto ok = [&](size_t n) {
    if (ind) *ind = 0;
    if (rcode) *rcode = 0;
    if (rlen) *rlen = (ub2)std::min<size_t>(n, 65535);
    return OCI_SUCCESS;
  };
  if (d->dty == SQLT_CLOB || d->dty == SQLT_BLOB) {
    OCILobLocator* loc = d->valuep ? static_cast<OCILobLocator**>(d->valuep)[row] : nullptr;
    if (checked<OCILobLocator>(loc, OCI_DTYPE_LOB) == nullptr) return fail(err, kOraInvalidLob);
    auto state = std::make_shared<LobState>();
    state->kind = d->dty == SQLT_CLOB ? LobState::Clob : LobState::Blob;
    const char* table = st ? sqlite3_column_table_name(st, col) : nullptr;
    const char* origin = st ? sqlite3_column_origin_name(st, col) : nullptr;
    if (s->hiddenRowidCol >= 0 && table && origin && r.type(s->hiddenRowidCol) == SQLITE_INTEGER) {
      state->conn = s->conn;
      state->table = table;
      state->column = origin;
      state->rowid = r.int64(s->hiddenRowidCol);
    } else {
      const void* p = d->dty == SQLT_CLOB ? (const void*)r.text(col) : r.blob(col);
      state->temp.assign(static_cast<const char*>(p ? p : ""), r.bytes(col));
      state->snapshot = true;
    }
    loc->state = state;
    loc->writing = false;
    return ok(0);
  }
  char* out = static_cast<char*>(d->valuep) + (size_t)row * (size_t)std::max(d->valueSz, 0);
  size_t room = (size_t)std::max(d->valueSz, 0);
  if (d->valuep == nullptr) return fail(err, kOraDefineNotDone);
  switch (d->dty) {
    case SQLT_INT: {
      if (room != 1 && room != 2 && room != 4 && room != 8)
        return fail(err, kOraUnsupportedType, "integer size");
      sqlite3_int64 x = r.int64(col);
      bool fits = true;
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        const char* t = (const char*)r.text(col);
        char* end = nullptr;
        errno = 0;
        x = strtoll(t ? t : "", &end, 10);
        if (t != nullptr && end != t && (*end == '.' || *end == 'e' || *end == 'E')) {
          // A number text with a fraction or an exponent ("1.5e+200"):
          // its integer part, as a double would give it.
          double f = strtod(t, &end);
          if (*end != 0) return fail(err, kOraInvalidNumber);
          fits = f >= -9223372036854775808.0 && f < 9223372036854775808.0;
          x = fits ? (sqlite3_int64)f : 0;
        } else {
          if (t == nullptr || end == t || *end != 0) return fail(err, kOraInvalidNumber);
          fits = errno != ERANGE;
        }
      } else if (type == SQLITE_FLOAT) {
        // Converting a double outside the 64-bit range is undefined: test
        // first. Both bounds are exact powers of two.
        double f = r.dbl(col);
        fits = f >= -9223372036854775808.0 && f < 9223372036854775808.0;
        x = fits ? (sqlite3_int64)f : 0;
      }
      if (fits && room < 8) {
        sqlite3_int64 lim = (sqlite3_int64)1 << (room * 8 - 1);
        fits = x >= -lim && x < lim;
      }
      if (!fits) {
        // As in Oracle: the row's return code and the fetch's error; the
        // buffer keeps what it held.
        if (rcode) *rcode = kOraIntegerOverflow;
        return fail(err, kOraIntegerOverflow);
      }
      switch (room) {
        case 1: {
          int8_t v = (int8_t)x;
          memcpy(out, &v, 1);
          break;
        }
        case 2: {
          int16_t v = (int16_t)x;
          memcpy(out, &v, 2);
          break;
        }
        case 4: {
          int32_t v = (int32_t)x;
          memcpy(out, &v, 4);
          break;
        }
        default: {
          int64_t v = x;
          memcpy(out, &v, 8);
          break;
        }
      }
      return ok(room);
    }
    case SQLT_FLT: {
      double x = r.dbl(col);
      if (type == SQLITE_TEXT) {
        const char* t = (const char*)r.text(col);
        char* end = nullptr;
        x = strtod(t ? t : "", &end);
        if (t == nullptr || end == t || *end != 0) return fail(err, kOraInvalidNumber);
      }
      if (room == 4) {
        float v = (float)x;
        memcpy(out, &v, 4);
      } else if (room == 8)
        memcpy(out, &x, 8);
      else
        return fail(err, kOraUnsupportedType, "floating-point size");
      return ok(room);
    }
    case SQLT_DAT: {
      const char* t = (const char*)r.text(col);
      ub1 b[7];
      if (!textToDate(t, t ? strlen(t) : 0, b)) return fail(err, kOraLiteralFormat);
      if (room < 7) {
        *info = true;
        memcpy(out, b, room);
        if (ind) *ind = 7;
        if (rcode) *rcode = kOraTruncated;
        if (rlen) *rlen = (ub2)room;
        return OCI_SUCCESS;
      }
      memcpy(out, b, 7);
      return ok(7);
    }
    default:
      break;
  }
  // Text and binary forms.
  std::string numText;
  char intText[24];
  const char* data;
  size_t n;
  if (type == SQLITE_FLOAT && isTextType(d->dty)) {
    numText = numberText(r.dbl(col));
    data = numText.data();
    n = numText.size();
  } else if (type == SQLITE_INTEGER && isTextType(d->dty)) {
    // The text SQLite would make, without converting the value in place.
    data = intText;
    n = (size_t)integerText((long long)r.int64(col), intText);
  } else if (d->dty == SQLT_BIN || d->dty == SQLT_LBI) {
    data = static_cast<const char*>(r.blob(col));
    n = (size_t)r.bytes(col);
  } else {
    data = reinterpret_cast<const char*>(r.text(col));
    n = (size_t)r.bytes(col);
  }
  if (data == nullptr) n = 0;
  // CHAR(n) values come back blank-padded to n, as Oracle stores them.
  const OCIParam* param = s->params[col].get();
  if (param->dataType == SQLT_AFC && isTextType(d->dty) && n < param->dataSize) {
    numText.assign(data ? data : "", n);
    numText.append(param->dataSize - n, ' ');
    data = numText.data();
    n = numText.size();
  }
  bool terminated = d->dty == SQLT_STR || d->dty == SQLT_AVC;
  size_t cap = terminated ? (room > 0 ? room - 1 : 0) : room;
  if (terminated && room == 0) return fail(err, kOraDefineNotDone, "no room for the terminator");
  size_t copy = std::min(n, cap);
  if (copy > 0) memcpy(out, data, copy);
  if (terminated) out[copy] = 0;
  size_t delivered = copy;
  if (d->dty == SQLT_AFC && copy < room) {
    memset(out + copy, ' ', room - copy);  // CHAR values are blank-padded
    delivered = room;
  }
  if (n > cap) {
    *info = true;
    if (ind) *ind = n > 32767 ? (sb2)-2 : (sb2)n;
    if (rcode) *rcode = kOraTruncated;
    if (rlen) *rlen = (ub2)std::min<size_t>(copy, 65535);
    return OCI_SUCCESS;
  }
  return ok(delivered);
}

// Copies the values of the row's dynamic columns for the pieces to come.
template <typename Row>
void takePieceValues(OCIStmt* s, const Row& r) {
  s->pieceValues.clear();
  for (OCIDefine* d : s->pieceDefines) {
    int col = (int)d->position - 1;
    bool isNull = col < 0 || col >= s->columns || r.type(col) == SQLITE_NULL;
    std::string data;
    if (!isNull) {
      const void* p =
          d->dty == SQLT_LBI || d->dty == SQLT_BIN ? r.blob(col) : (const void*)r.text(col);
      if (p) data.assign(static_cast<const char*>(p), (size_t)r.bytes(col));
    }
    s->pieceValues.emplace_back(isNull, std::move(data));
  }
}

void loadPieceValue(OCIStmt* s) {
  s->pieceOffset = 0;
  s->pieceFirst = true;
  s->pieceBufSet = false;
  s->pieceNull = s->pieceValues[s->pieceIndex].first;
  s->pieceData.swap(s->pieceValues[s->pieceIndex].second);
}

sword pieceFetch(OCIStmt* s, OCIError* err) {
  if (!s->pieceBufSet || s->pieceBuf == nullptr || s->pieceAlen == nullptr)
    return fail(err, kOraPieceBufferRequired);
  OCIDefine* d = s->pieceDefines[s->pieceIndex];
  size_t remaining = s->pieceData.size() - s->pieceOffset;
  size_t n = std::min<size_t>(*s->pieceAlen, remaining);
  if (n > 0) memcpy(s->pieceBuf, s->pieceData.data() + s->pieceOffset, n);
  *s->pieceAlen = (ub4)n;
  s->pieceOffset += n;
  s->pieceBufSet = false;
  s->pieceFirst = false;
  if (s->pieceInd) *s->pieceInd = s->pieceNull ? OCI_IND_NULL : 0;
  if (s->pieceRcode) *s->pieceRcode = s->pieceNull ? kOraNullFetched : 0;
  if (s->pieceOffset < s->pieceData.size()) return OCI_NEED_DATA;
  if (d->indp) d->indp[0] = s->pieceNull ? OCI_IND_NULL : 0;
  if (d->rcodep) d->rcodep[0] = s->pieceNull ? kOraNullFetched : 0;
  if (d->rlenp) d->rlenp[0] = (ub2)n;
  if (++s->pieceIndex < s->pieceDefines.size()) {
    loadPieceValue(s);
    return OCI_NEED_DATA;
  }
  s->piecePending = false;
  s->pieceDefines.clear();
  s->pieceValues.clear();
  s->pieceData.clear();
  return OCI_SUCCESS;
}

template sword fillDefine<ValueRow>(OCIStmt*, const ValueRow&, OCIDefine*, ub4, OCIError*, bool*);
template void takePieceValues<ValueRow>(OCIStmt*, const ValueRow&);

namespace {

sword fetchRows(OCIStmt* s, ub4 nrows, OCIError* err) {
  if (s->piecePending) return pieceFetch(s, err);
  if (!s->executed || s->st == nullptr) return fail(err, kOraNotExecuted);
  if (nrows == 0) {  // ends the cursor
    sqlite3_reset(s->st);
    s->unlive();
    s->releaseHeld();
    s->rowPending = false;
    s->done = true;
    s->rowsFetched = 0;
    return OCI_SUCCESS;
  }
  if (s->done) {
    s->rowsFetched = 0;
    fail(err, 1403);
    return OCI_NO_DATA;
  }
  std::vector<OCIDefine*> plain, dynamic;
  for (auto& kv : s->defines) (kv.second->dynamic() ? dynamic : plain).push_back(kv.second.get());
  if (!dynamic.empty()) nrows = 1;
  bool info = false;
  ub4 got = 0;
  while (got < nrows) {
    RowView r;
    if (s->holding) {
      if (s->heldPos * s->heldCols >= s->held.size()) {
        int code = s->heldError;
        std::string detail = s->heldErrorDetail;
        s->releaseHeld();
        s->done = true;
        if (code == 0) break;
        s->rowsFetched = got;
        return fail(err, code, detail);
      }
      r.v = &s->held[s->heldPos++ * s->heldCols];
    } else {
      if (!s->rowPending) {
        int rc = sqlite3_step(s->st);
        if (rc == SQLITE_DONE) {
          sqlite3_reset(s->st);
          s->unlive();
          s->done = true;
          break;
        }
        if (rc != SQLITE_ROW) {
          sword res = failSqlite(err, s->conn->db, rc);
          sqlite3_reset(s->st);
          s->unlive();
          s->done = true;
          s->rowsFetched = got;
          return res;
        }
      }
      s->rowPending = false;
      r.st = s->st;
    }
    for (OCIDefine* d : plain) {
      if (fillDefine(s, r, d, got, err, &info) != OCI_SUCCESS) {
        s->rowCount++;
        s->rowsFetched = got + 1;
        return OCI_ERROR;
      }
    }
    s->rowCount++;
    got++;
    if (!dynamic.empty()) {
      s->rowsFetched = got;
      s->pieceDefines = dynamic;
      s->pieceIndex = 0;
      s->piecePending = true;
      takePieceValues(s, r);
      loadPieceValue(s);
      if (err) err->clear();
      return OCI_NEED_DATA;
    }
  }
  s->rowsFetched = got;
  if (got < nrows) {
    fail(err, 1403);
    return OCI_NO_DATA;
  }
  if (info) {
    fail(err, kOraTruncated);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

sword executeQuery(OCIStmt* s, ub4 iters, OCIError* err) {
  if (s->forUpdate && beginImplicit(*s->conn, err) != OCI_SUCCESS) return OCI_ERROR;
  std::vector<BindValue> vals;
  if (collectBinds(s, 0, err, &vals) != OCI_SUCCESS) return OCI_ERROR;
  applyBinds(s->st, vals);
  int rc = sqlite3_step(s->st);
  if (rc == SQLITE_ROW) {
    s->rowPending = true;
    s->live = true;
    s->conn->liveQueries.insert(s);
  } else if (rc == SQLITE_DONE) {
    sqlite3_reset(s->st);
    s->done = true;
  } else {
    sword r = failSqlite(err, s->conn->db, rc);
    sqlite3_reset(s->st);
    return r;
  }
  s->executed = true;
  // Rows go to the defines; with none there is nowhere to put them, and the
  // first rows are kept for the fetches that follow rather than dropped.
  if (iters > 0 && !s->defines.empty()) return fetchRows(s, iters, err);
  return OCI_SUCCESS;
}

sword executeOther(OCIStmt* s, ub4 iters, ub4 rowoff, OCIError* err) {
  if (iters == 0) return fail(err, kOraZeroIterations);
  Conn& c = *s->conn;
  if (isWord(s->sqliteText, "COMMIT")) return endTransaction(c, err, true);
  if (isWord(s->sqliteText, "ROLLBACK") && s->sqliteText.find_first_of("Tt") == std::string::npos)
    return endTransaction(c, err, false);
  switch (s->stmtType) {
    case OCI_STMT_CREATE:
    case OCI_STMT_DROP:
    case OCI_STMT_ALTER:
      // Definitions commit the work before them and take effect at once.
      if (endTransaction(c, err, true) != OCI_SUCCESS) return OCI_ERROR;
      if (checkSqliteFile(c, err) != OCI_SUCCESS) return OCI_ERROR;
      break;
    case OCI_STMT_INSERT:
    case OCI_STMT_UPDATE:
    case OCI_STMT_DELETE:
      if (beginImplicit(c, err) != OCI_SUCCESS) return OCI_ERROR;
      break;
    default:
      break;
  }
  for (ub4 i = rowoff; i < iters; i++) {
    std::vector<BindValue> vals;
    sqlite3_reset(s->st);
    if (collectBinds(s, i, err, &vals) != OCI_SUCCESS) return OCI_ERROR;
    applyBinds(s->st, vals);
    int rc;
    while ((rc = sqlite3_step(s->st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      sword r = failSqlite(err, c.db, rc);
      sqlite3_reset(s->st);
      return r;
    }
    // sqlite3_changes keeps the last DML's count across other statements.
    if (s->stmtType == OCI_STMT_INSERT || s->stmtType == OCI_STMT_UPDATE ||
        s->stmtType == OCI_STMT_DELETE)
      s->rowCount += (ub4)sqlite3_changes(c.db);
  }
  sqlite3_reset(s->st);
  s->executed = true;
  s->done = true;
  return OCI_SUCCESS;
}

sword executeOpenCursor(OCIStmt* s, OCIError* err) {
  sqltext::OpenCursor oc = sqltext::parseOpenCursor(s->text);
  auto it = s->binds.find((ub4)oc.cursorPosition);
  if (it == s->binds.end()) return fail(err, kOraNotAllBound);
  OCIBind* cb = it->second.get();
  if (cb->dty != SQLT_RSET || cb->valuep == nullptr)
    return fail(err, kOraUnsupportedType, "the cursor variable must be bound as SQLT_RSET");
  OCIStmt* inner = checked<OCIStmt>(*static_cast<OCIStmt**>(cb->valuep), OCI_HTYPE_STMT);
  if (inner == nullptr || inner == s) return fail(err, kOraInvalidHandle);
  std::vector<BindValue> args;
  for (auto& kv : s->binds)
    if (kv.first > (ub4)(oc.argOffset + oc.query.placeholders))
      return fail(err, kOraIllegalVariable);
  for (int k = 1; k <= oc.query.placeholders; k++) {
    auto b = s->binds.find((ub4)(oc.argOffset + k));
    if (b == s->binds.end()) return fail(err, kOraNotAllBound);
    BindValue v;
    if (materialise(b->second.get(), 0, err, &v) != OCI_SUCCESS) return OCI_ERROR;
    args.push_back(std::move(v));
  }
  inner->resetExecution();
  clearDescription(inner);
  inner->text = s->text;
  inner->sqliteText = oc.query.sql;
  inner->placeholders = oc.query.placeholders;
  inner->forUpdate = oc.query.forUpdate;
  inner->stmtType = OCI_STMT_SELECT;
  inner->sqlFnCode = 3;
  inner->openCursor = false;
  inner->binds.clear();
  inner->defines.clear();
  inner->inherited = std::move(args);
  inner->conn = s->conn;
  if (prepareSqlite(inner, err) != OCI_SUCCESS) return OCI_ERROR;
  if (executeQuery(inner, 0, err) != OCI_SUCCESS) return OCI_ERROR;
  s->executed = true;
  s->done = true;
  return OCI_SUCCESS;
}

template <typename F>
sword withStmtLock(OCIStmt* s, OCIError* err, F&& f) {
  if (!s->conn) return f();
  CallLock g(*s->conn);
  if (!s->conn->isOpen()) return fail(err, kOraNotConnected);
  return f();
}

sword sqliteExecute(OCIStmt* s, ub4 iters, ub4 rowoff, ub4 mode, OCIError* errhp) {
  Conn* c = s->conn.get();
  // The statement starts from the latest commit; queries left open on the
  // connection keep their rows in memory.
  if (!(mode & OCI_DESCRIBE_ONLY)) holdOpenQueries(*c, s);
  if (s->openCursor) return (mode & OCI_DESCRIBE_ONLY) ? OCI_SUCCESS : executeOpenCursor(s, errhp);
  if (s->stmtType == OCI_STMT_BEGIN || s->stmtType == OCI_STMT_DECLARE)
    return fail(errhp, kOraPlsqlBlock, "only BEGIN OPEN :n FOR <query>; END; is available");
  if (prepareSqlite(s, errhp) != OCI_SUCCESS) return OCI_ERROR;
  if (mode & OCI_DESCRIBE_ONLY) return OCI_SUCCESS;
  sword r = s->stmtType == OCI_STMT_SELECT ? executeQuery(s, iters, errhp)
                                           : executeOther(s, iters, rowoff, errhp);
  if ((r == OCI_SUCCESS || r == OCI_NO_DATA) && (mode & OCI_COMMIT_ON_SUCCESS)) {
    if (endTransaction(*c, errhp, true) != OCI_SUCCESS) return OCI_ERROR;
  }
  return r;
}

sword sqliteDescribe(OCIStmt* s, OCIError* errhp) {
  // A query prepared again on its connection is described on demand.
  if (s->st == nullptr && s->conn && s->stmtType == OCI_STMT_SELECT && !s->openCursor &&
      !s->sqliteText.empty() && prepareSqlite(s, errhp) != OCI_SUCCESS)
    return OCI_ERROR;
  if (s->st == nullptr) return fail(errhp, kOraNotExecuted);
  return OCI_SUCCESS;
}

}  // namespace

// Runs statements on the connection's SQLite database (Conn::db).
class SqliteBackend : public Backend {
 public:
  explicit SqliteBackend(Conn& c) : c_(c) {}
  bool isOpen() const override { return c_.db != nullptr; }
  std::string version() const override {
    return std::string("Tarnwick OCI 8 layer over SQLite ") + sqlite3_libversion();
  }
  sword logon(const std::string& user, const std::string& password, OCIError* err) override {
    if (c_.db == nullptr) return fail(err, kOraLogonDenied);
    return checkSqliteAccount(c_, user, password) ? OCI_SUCCESS : failSqliteLogon(c_, err);
  }
  sword endTransaction(OCIError* err, bool commit) override {
    return endSqliteTransaction(c_, err, commit);
  }
  void requestBreak() override {}  // the progress handler polls Conn::breakRequested
  sword execute(OCIStmt* s, ub4 iters, ub4 rowoff, ub4 mode, OCIError* err) override {
    if (s->serverRead) readStatementText(s, false);  // last run on a PostgreSQL connection
    return sqliteExecute(s, iters, rowoff, mode, err);
  }
  sword fetch(OCIStmt* s, ub4 nrows, OCIError* err) override { return fetchRows(s, nrows, err); }
  sword describe(OCIStmt* s, OCIError* err) override { return sqliteDescribe(s, err); }
  void close() override { closeSqlite(c_); }
  // Its row-backed LOBs are read and written by lob.cpp through the rowid.
  sword writeLob(LobState&, const std::string&, OCIError* err) override {
    return fail(err, kOraInvalidLob);
  }

 private:
  Conn& c_;
};

std::unique_ptr<Backend> sqliteBackend(Conn& c) { return std::make_unique<SqliteBackend>(c); }

}  // namespace tw::oci

extern "C" {

sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const text* stmt, ub4 stmt_len, ub4, ub4) {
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
    return [&]() -> sword {
      s->resetExecution();
      clearDescription(s);
      s->binds.clear();
      s->defines.clear();
      s->inherited.clear();
      s->text.clear();
      if (stmt == nullptr || stmt_len == 0) return fail(errhp, kOraInvalidLength);
      s->text.assign(reinterpret_cast<const char*>(stmt), stmt_len);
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
    if (connFor(svc, errhp, &c) != OCI_SUCCESS) return OCI_ERROR;
    CallLock g(*c);
    if (!c->isOpen()) return fail(errhp, kOraNotConnected);
    if (s->text.empty()) return fail(errhp, kOraNotPrepared);
    if (s->conn != c) {
      clearDescription(s);
      s->conn = c;
    }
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
    return withStmtLock(s, errhp, [&]() {
      return s->conn ? s->conn->backend->fetch(s, nrows, errhp) : fetchRows(s, nrows, errhp);
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIParamGet(const dvoid* hndlp, ub4 htype, OCIError* errhp, dvoid** parmdpp, ub4 pos) {
  try {
    OCIStmt* s = htype == OCI_HTYPE_STMT ? checked<OCIStmt>(hndlp, OCI_HTYPE_STMT) : nullptr;
    if (s == nullptr || parmdpp == nullptr) return OCI_INVALID_HANDLE;
    s->fncode = kFnDescribe;
    if (errhp) errhp->clear();
    return withStmtLock(s, errhp, [&]() -> sword {
      if (!s->conn) return fail(errhp, kOraNotExecuted);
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
      if (position < 1) return fail(errhp, kOraNoDescriptor);
      if (!supportedDefineType(dty)) return fail(errhp, kOraUnsupportedType);
      // The pending pieces of a row refer to their define handles: one of
      // them is not replaced (freed) before its pieces are fetched.
      auto old = s->defines.find(position);
      if (s->piecePending && old != s->defines.end() &&
          std::find(s->pieceDefines.begin(), s->pieceDefines.end(), old->second.get()) !=
              s->pieceDefines.end())
        return fail(errhp, kOraFetchSequence, "pieces of this column are still to be fetched");
      auto d = std::make_unique<OCIDefine>(s->env, s);
      d->position = position;
      d->valuep = valuep;
      d->valueSz = value_sz;
      d->dty = dty;
      d->indp = static_cast<sb2*>(indp);
      d->rlenp = rlenp;
      d->rcodep = rcodep;
      d->mode = mode;
      if (dty == SQLT_CLOB || dty == SQLT_BLOB) d->mode &= ~(ub4)OCI_DYNAMIC_FETCH;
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
      s->binds[position] = std::move(b);
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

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
    return withStmtLock(s, errhp, [&]() -> sword {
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
    if (d == nullptr) return OCI_INVALID_HANDLE;
    OCIStmt* s = d->stmt;
    if (errhp) errhp->clear();
    return withStmtLock(s, errhp, [&]() -> sword {
      if (!s->piecePending || s->pieceDefines[s->pieceIndex] != d)
        return fail(errhp, kOraFetchSequence);
      s->pieceBuf = const_cast<dvoid*>(bufp);
      s->pieceAlen = alenp;
      s->pieceInd = static_cast<sb2*>(const_cast<dvoid*>(indp));
      s->pieceRcode = rcodep;
      s->pieceBufSet = bufp != nullptr && alenp != nullptr;
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

}  // extern "C"
