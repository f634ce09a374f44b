// The SQLite back-end: statements prepared and stepped on the connection's
// SQLite database, and their rows handed to the core's fetch through a
// cursor (SqliteCursor). Queries left open when another statement begins
// take their remaining rows into memory (holdOpenQueries), so that each
// statement starts from the latest commit.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal.h"
#include "session.h"
#include "sqltext.h"
#include "stmtcore.h"
#include "values.h"

namespace tw::oci {
namespace {

// A statement prepared on SQLite, and its rows: the current row of the
// SQLite statement, or rows held in memory after another statement began
// on the connection. Kept across executions (the prepared statement is
// reused); finalised with the statement's description.
class SqliteCursor : public Cursor {
 public:
  explicit SqliteCursor(OCIStmt* owner) : s_(owner) {}
  ~SqliteCursor() override {
    unlive();
    releaseHeld();
    if (st != nullptr) sqlite3_finalize(st);
  }

  bool reset() override {
    unlive();
    releaseHeld();
    if (st != nullptr) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    rowPending = false;
    row_ = nullptr;
    return true;
  }

  bool executed() const override { return st != nullptr; }

  Step next(unsigned, OCIError* err) override {
    row_ = nullptr;
    if (holding) {
      if (heldPos * heldCols >= held.size()) {
        int code = heldError;
        std::string detail = heldErrorDetail;
        releaseHeld();
        if (code == 0) return End;
        fail(err, code, detail);
        return Error;
      }
      row_ = &held[heldPos++ * heldCols];
      return Row;
    }
    if (!rowPending) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) {
        sqlite3_reset(st);
        unlive();
        return End;
      }
      if (rc != SQLITE_ROW) {
        failSqlite(err, s_->conn->db, rc);
        sqlite3_reset(st);
        unlive();
        return Error;
      }
    }
    rowPending = false;
    return Row;
  }

  Cell cell(int c) override {
    Cell v;
    switch (row_ ? sqlite3_value_type(row_[c]) : sqlite3_column_type(st, c)) {
      case SQLITE_INTEGER:
        v.kind = Cell::Integer;
        v.i = row_ ? sqlite3_value_int64(row_[c]) : sqlite3_column_int64(st, c);
        break;
      case SQLITE_FLOAT:
        v.kind = Cell::Double;
        v.d = row_ ? sqlite3_value_double(row_[c]) : sqlite3_column_double(st, c);
        break;
      case SQLITE_TEXT:
        v.kind = Cell::Text;
        v.p = reinterpret_cast<const char*>(row_ ? sqlite3_value_text(row_[c])
                                                 : sqlite3_column_text(st, c));
        v.n = (size_t)(row_ ? sqlite3_value_bytes(row_[c]) : sqlite3_column_bytes(st, c));
        if (v.p == nullptr) v.kind = Cell::Null;  // out of memory
        break;
      case SQLITE_BLOB:
        v.kind = Cell::Blob;
        v.p = static_cast<const char*>(row_ ? sqlite3_value_blob(row_[c])
                                            : sqlite3_column_blob(st, c));
        v.n = (size_t)(row_ ? sqlite3_value_bytes(row_[c]) : sqlite3_column_bytes(st, c));
        break;
      default:
        break;
    }
    return v;
  }

  // A LOB of a one-table query is written through the row id the query
  // selected beside its columns.
  bool tieLob(int col, LobState& state) override {
    const char* table = sqlite3_column_table_name(st, col);
    const char* origin = sqlite3_column_origin_name(st, col);
    if (hiddenRowidCol < 0 || table == nullptr || origin == nullptr) return false;
    int h = hiddenRowidCol;
    if ((row_ ? sqlite3_value_type(row_[h]) : sqlite3_column_type(st, h)) != SQLITE_INTEGER)
      return false;
    state.conn = s_->conn;
    state.table = table;
    state.column = origin;
    state.rowid = row_ ? sqlite3_value_int64(row_[h]) : sqlite3_column_int64(st, h);
    return true;
  }

  void close() override {
    sqlite3_reset(st);
    unlive();
    releaseHeld();
    rowPending = false;
    row_ = nullptr;
  }

  // Takes the undelivered rows into memory and resets the SQLite statement.
  // REQUIRES: the connection's mu held.
  void holdRows() {
    int total = sqlite3_column_count(st);
    releaseHeld();
    holding = true;
    heldCols = (size_t)total;
    auto take = [&]() -> bool {
      for (int c = 0; c < total; c++) {
        sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(st, c));
        if (v == nullptr) return false;
        held.push_back(v);
      }
      return true;
    };
    bool ok = !rowPending || take();
    while (ok && !s_->done) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3* db = s_->conn->db;
        heldError =
            oraCodeForSqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db), &heldErrorDetail);
        break;
      }
      ok = take();
    }
    if (!ok) {
      // Out of memory: drop the partial row, end the rows there with an error.
      held.resize(held.size() - held.size() % (size_t)std::max(total, 1));
      heldError = kOraApplication;
      heldErrorDetail = "out of memory keeping the rows of an open query";
    }
    sqlite3_reset(st);
    rowPending = false;
    unlive();
  }

  // Lists the statement among its connection's live queries: it is on a row.
  void makeLive() {
    rowPending = true;
    live = true;
    s_->conn->liveQueries.insert(s_);
  }

  sqlite3_stmt* st = nullptr;
  int hiddenRowidCol = -1;  // extra result column holding the row id

 private:
  // Takes the statement off its connection's list of live queries.
  void unlive() {
    if (!live) return;
    live = false;
    if (s_->conn) {
      std::lock_guard<std::recursive_mutex> g(s_->conn->mu);
      s_->conn->liveQueries.erase(s_);
    }
  }

  void releaseHeld() {
    for (sqlite3_value* v : held) sqlite3_value_free(v);
    held.clear();
    held.shrink_to_fit();
    holding = false;
    heldCols = heldPos = 0;
    heldError = 0;
    heldErrorDetail.clear();
  }

  OCIStmt* s_;
  bool rowPending = false;               // positioned on a row not yet delivered
  bool live = false;                     // listed in conn->liveQueries
  sqlite3_value* const* row_ = nullptr;  // the held row being delivered

  // The rows not yet delivered, taken into memory when another statement
  // began on the connection: `heldCols` values per row, including a hidden
  // row-id column, then the error that ended the rows early (0 for none).
  bool holding = false;
  std::vector<sqlite3_value*> held;
  size_t heldCols = 0;
  size_t heldPos = 0;
  int heldError = 0;
  std::string heldErrorDetail;
};

// The statement's SQLite cursor: every cursor on a SQLite connection is one
// (a statement's cursor is dropped when it moves to another connection).
SqliteCursor* sqliteCursor(OCIStmt* s) { return static_cast<SqliteCursor*>(s->cursor.get()); }

sqlite3_stmt* prepared(OCIStmt* s) { return s->cursor ? sqliteCursor(s)->st : nullptr; }

bool isWord(const std::string& sql, const char* w) {
  auto toks = sqltext::tokenize(sql);
  if (toks.empty() || toks[0].kind != sqltext::Token::Word) return false;
  return upper(sql.substr(toks[0].start, toks[0].end - toks[0].start).c_str()) == w;
}

// Builds the parameter descriptors of the prepared query.
void describe(OCIStmt* s) {
  SqliteCursor* cur = sqliteCursor(s);
  sqlite3_stmt* st = cur->st;
  int total = sqlite3_column_count(st);
  s->columns = cur->hiddenRowidCol >= 0 ? total - 1 : total;
  s->params.clear();
  for (int c = 0; c < s->columns; c++) {
    auto p = std::make_unique<OCIParam>(s->env);
    p->name = upper(sqlite3_column_name(st, c));
    const char* decl = sqlite3_column_decltype(st, c);
    // Expressions have no declared type: take it from the expression's form.
    std::string hint = decl ? std::string() : sqltext::selectItemType(s->sqliteText, c);
    ColumnType t = columnTypeFromDecl(decl ? decl : hint.c_str());
    p->dataType = t.type;
    p->dataSize = t.size;
    p->precision = t.precision;
    p->scale = t.scale;
    const char* table = sqlite3_column_table_name(st, c);
    const char* origin = sqlite3_column_origin_name(st, c);
    int notNull = 0;
    if (table && origin &&
        sqlite3_table_column_metadata(sqlite3_db_handle(st), sqlite3_column_database_name(st, c),
                                      table, origin, nullptr, nullptr, &notNull, nullptr,
                                      nullptr) == SQLITE_OK)
      p->isNull = notNull ? 0 : 1;
    s->params.push_back(std::move(p));
  }
}

// Prepares the SQLite statement for the current text on `s->conn`.
sword prepareSqlite(OCIStmt* s, OCIError* err) {
  if (prepared(s) != nullptr) return OCI_SUCCESS;
  sqlite3* db = s->conn->db;
  auto cur = std::make_unique<SqliteCursor>(s);
  int rc =
      sqlite3_prepare_v2(db, s->sqliteText.c_str(), (int)s->sqliteText.size(), &cur->st, nullptr);
  if (rc != SQLITE_OK) {
    cur->st = nullptr;
    return failSqlite(err, db, rc);
  }
  s->cursor = std::move(cur);
  SqliteCursor* q = sqliteCursor(s);
  if (s->stmtType == OCI_STMT_SELECT) {
    // Queries with LOB columns over one table also select the row id, so
    // that the fetched locators can be written through.
    bool lob = false;
    for (int c = 0; c < sqlite3_column_count(q->st); c++) {
      ub2 t = columnTypeFromDecl(sqlite3_column_decltype(q->st, c)).type;
      if (t == SQLT_BLOB || t == SQLT_CLOB) lob = true;
    }
    std::string alt = lob ? sqltext::withRowid(s->sqliteText) : std::string();
    sqlite3_stmt* st2 = nullptr;
    if (!alt.empty() &&
        sqlite3_prepare_v2(db, alt.c_str(), (int)alt.size(), &st2, nullptr) == SQLITE_OK) {
      q->hiddenRowidCol = sqlite3_column_count(q->st);
      sqlite3_finalize(q->st);
      q->st = st2;
    } else {
      sqlite3_finalize(st2);
    }
  }
  describe(s);
  return OCI_SUCCESS;
}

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

sword executeQuery(OCIStmt* s, ub4 iters, OCIError* err) {
  if (s->forUpdate && beginImplicit(*s->conn, err) != OCI_SUCCESS) return OCI_ERROR;
  std::vector<BindValue> vals;
  if (collectBinds(s, 0, err, &vals) != OCI_SUCCESS) return OCI_ERROR;
  SqliteCursor* cur = sqliteCursor(s);
  applyBinds(cur->st, vals);
  int rc = sqlite3_step(cur->st);
  if (rc == SQLITE_ROW) {
    cur->makeLive();
  } else if (rc == SQLITE_DONE) {
    sqlite3_reset(cur->st);
    s->done = true;
  } else {
    sword r = failSqlite(err, s->conn->db, rc);
    sqlite3_reset(cur->st);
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
  sqlite3_stmt* st = prepared(s);
  for (ub4 i = rowoff; i < iters; i++) {
    std::vector<BindValue> vals;
    sqlite3_reset(st);
    if (collectBinds(s, i, err, &vals) != OCI_SUCCESS) return OCI_ERROR;
    applyBinds(st, vals);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      sword r = failSqlite(err, c.db, rc);
      sqlite3_reset(st);
      return r;
    }
    // sqlite3_changes keeps the last DML's count across other statements.
    if (s->stmtType == OCI_STMT_INSERT || s->stmtType == OCI_STMT_UPDATE ||
        s->stmtType == OCI_STMT_DELETE)
      s->rowCount += (ub4)sqlite3_changes(c.db);
  }
  sqlite3_reset(st);
  s->executed = true;
  s->done = true;
  return OCI_SUCCESS;
}

sword executeOpenCursor(OCIStmt* s, OCIError* err) {
  OCIStmt* inner = prepareOpenCursor(s, false, err);
  if (inner == nullptr) return OCI_ERROR;
  if (prepareSqlite(inner, err) != OCI_SUCCESS) return OCI_ERROR;
  if (executeQuery(inner, 0, err) != OCI_SUCCESS) return OCI_ERROR;
  s->executed = true;
  s->done = true;
  return OCI_SUCCESS;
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
  if (prepared(s) == nullptr && s->conn && s->stmtType == OCI_STMT_SELECT && !s->openCursor &&
      !s->sqliteText.empty() && prepareSqlite(s, errhp) != OCI_SUCCESS)
    return OCI_ERROR;
  if (prepared(s) == nullptr) return fail(errhp, kOraNotExecuted);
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

void holdOpenQueries(Conn& c, OCIStmt* except) {
  if (c.liveQueries.empty()) return;
  std::vector<OCIStmt*> open(c.liveQueries.begin(), c.liveQueries.end());
  for (OCIStmt* q : open)
    if (q != except && prepared(q) != nullptr) sqliteCursor(q)->holdRows();
}

}  // namespace tw::oci
