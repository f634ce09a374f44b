// The PostgreSQL back-end: every statement runs on a server through libpq.
//
// Oracle's behaviour is kept where the two differ:
//  - transactions open implicitly with the first change (or SELECT ... FOR
//    UPDATE) and last until COMMIT or ROLLBACK; definitions (CREATE, DROP,
//    ALTER) commit the work before them and take effect at once;
//  - a failed statement undoes only itself, not the transaction: inside a
//    transaction each statement runs under a savepoint that is rolled back
//    when it fails (PostgreSQL would otherwise refuse every later statement);
//  - placeholders (":name", ":1", "?") are bound by position as "$n";
//  - Oracle column types in CREATE/ALTER become their PostgreSQL peers, and
//    result columns are described with the same mapping as on SQLite;
//  - server errors carry Oracle numbers mapped from their SQLSTATE.
// A query runs as a server-side cursor read in batches, so that the memory a
// result takes here does not grow with its size.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "accounts.h"
#include "internal.h"
#include "pgpipeline.h"
#include "postgres.h"
#include "session.h"
#include "sqltext.h"
#include "stmtcore.h"
#include "trace.h"
#include "values.h"

namespace tw::oci {
namespace {

// Type OIDs of the built-in types the describe and the conversions know.
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
};

bool startsWithNoCase(const std::string& s, const char* p) {
  size_t n = strlen(p);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)s[i]) != tolower((unsigned char)p[i])) return false;
  return true;
}

std::string tokenText(const std::string& sql, const sqltext::Token& t) {
  return upper(sql.substr(t.start, t.end - t.start).c_str());
}

bool firstWordIs(const std::string& sql, const char* w) {
  auto toks = sqltext::tokenize(sql, sqltext::Dialect::Postgres);
  return !toks.empty() && toks[0].kind == sqltext::Token::Word && tokenText(sql, toks[0]) == w;
}

// A query-typed statement that changes rows ("WITH ... INSERT ...", or a
// WITH clause that deletes): the server runs no cursor over it.
bool changesRows(const std::string& sql) {
  auto toks = sqltext::tokenize(sql, sqltext::Dialect::Postgres);
  if (toks.empty() || toks[0].kind != sqltext::Token::Word || tokenText(sql, toks[0]) != "WITH")
    return false;
  for (const sqltext::Token& t : toks) {
    if (t.kind != sqltext::Token::Word) continue;
    std::string w = tokenText(sql, t);
    if (w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "MERGE") return true;
  }
  return false;
}

}  // namespace

// The Oracle number for a server error, from its SQLSTATE.
int oraCodeForSqlstate(const char* state) {
  if (state == nullptr || strlen(state) != 5) return kOraApplication;
  static const struct {
    const char* state;
    int code;
  } exact[] = {
      {"23505", kOraUniqueConstraint},  {"42P01", kOraTableMissing},
      {"42601", kOraInvalidSql},        {"42703", kOraInvalidIdentifier},
      {"23502", kOraCannotInsertNull},  {"23503", kOraParentKey},
      {"23514", kOraCheckConstraint},   {"22P02", kOraInvalidNumber},
      {"22003", kOraInvalidNumber},     {"57014", kOraCancelled},
      {"55P03", kOraResourceBusy},      {"22007", kOraLiteralFormat},
      {"22008", kOraLiteralFormat},     {"25006", kOraReadOnly},
      {"28P01", kOraLogonDenied},       {"28000", kOraLogonDenied},
      {"42883", kOraInvalidIdentifier}, {"22001", kOraValueTooLarge},
      {"40P01", kOraDeadlock},          {"40001", kOraSerializeAccess},
      {"34000", kOraFetchSequence},
  };
  for (const auto& e : exact)
    if (strcmp(state, e.state) == 0) return e.code;
  if (strncmp(state, "08", 2) == 0) return kOraNotConnected;
  if (strncmp(state, "42", 2) == 0) return kOraInvalidSql;
  return kOraApplication;
}

// The statement text for the server: "?n" placeholders (as the shared
// rewriting leaves them) become "$n", Oracle column types in definitions
// become PostgreSQL's, FROM DUAL reads one row, and a FOR UPDATE clause the
// rewriting took off goes back on.
std::string postgresText(const std::string& sql, bool forUpdate, bool definition) {
  using sqltext::Token;
  std::vector<Token> toks = sqltext::tokenize(sql, sqltext::Dialect::Postgres);
  std::string out;
  size_t pos = 0;
  auto replace = [&](size_t from, size_t to, const std::string& with) {
    out.append(sql, pos, from - pos);
    out += with;
    pos = to;
  };
  for (size_t k = 0; k < toks.size(); k++) {
    const Token& t = toks[k];
    if (t.kind == Token::Placeholder && t.end - t.start > 1 && sql[t.start] == '?') {
      replace(t.start, t.end, "$" + sql.substr(t.start + 1, t.end - t.start - 1));
      continue;
    }
    if (t.kind != Token::Word) continue;
    std::string w = tokenText(sql, t);
    if (w == "DUAL" && k > 0 && tokenText(sql, toks[k - 1]) == "FROM") {
      replace(t.start, t.end, "(SELECT 'X'::varchar AS dummy) dual");
      continue;
    }
    if ((w == "EMPTY_CLOB" || w == "EMPTY_BLOB") && k + 2 < toks.size() &&
        tokenText(sql, toks[k + 1]) == "(" && tokenText(sql, toks[k + 2]) == ")") {
      replace(t.start, toks[k + 2].end, w == "EMPTY_CLOB" ? "''::text" : "'\\x'::bytea");
      k += 2;
      continue;
    }
    if (!definition) continue;
    std::string next = k + 1 < toks.size() ? tokenText(sql, toks[k + 1]) : std::string();
    if (w == "LONG" && (next == "RAW" || next == "VARCHAR")) {
      replace(t.start, toks[k + 1].end, next == "RAW" ? "tw_long_raw" : "varchar");
      k++;
    } else if (w == "LONG") {
      replace(t.start, t.end, "varchar");  // unbounded: described as LONG
    } else if (w == "NUMBER") {
      replace(t.start, t.end, "numeric");
    } else if (w == "VARCHAR2" || w == "NVARCHAR2") {
      replace(t.start, t.end, "varchar");
    } else if (w == "CLOB" || w == "NCLOB") {
      replace(t.start, t.end, "text");
    } else if (w == "BLOB") {
      replace(t.start, t.end, "bytea");
    } else if (w == "DATE") {
      replace(t.start, t.end, "timestamp(0)");
    } else if (w == "BINARY_DOUBLE") {
      replace(t.start, t.end, "float8");
    } else if (w == "BINARY_FLOAT") {
      replace(t.start, t.end, "float4");
    } else if (w == "RAW") {
      // A domain over bytea (which takes no length: "(n)" goes), so that
      // the describe can tell RAW from BLOB. Only a plain number goes: any
      // other text (a placeholder, say) stays for the server to refuse.
      size_t end = t.end;
      if (k + 3 < toks.size() && tokenText(sql, toks[k + 1]) == "(" &&
          toks[k + 2].kind == Token::Number && tokenText(sql, toks[k + 3]) == ")") {
        end = toks[k + 3].end;
        k += 3;
      }
      replace(t.start, end, "tw_raw");
    }
  }
  out.append(sql, pos, std::string::npos);
  if (forUpdate) out += " FOR UPDATE";
  return out;
}

bool shortNumericText(const char* p, size_t n, std::string* out) {
  // Up to 14 digits: a double keeps them all, and its shortest text is the
  // decimal without its trailing zeros, except below 1e-4 (exponent form).
  if (n == 0 || n > 15 || memchr(p, '.', n) == nullptr) return false;
  size_t sign = p[0] == '-' ? 1 : 0;
  // The server's form: digits, one point, no leading zero but the one
  // before the point.
  if (sign >= n || !std::isdigit((unsigned char)p[sign])) return false;
  if (p[sign] == '0' && sign + 1 < n && p[sign + 1] != '.') return false;
  int points = 0;
  for (size_t i = sign; i < n; i++) {
    if (p[i] == '.')
      points++;
    else if (!std::isdigit((unsigned char)p[i]))
      return false;
  }
  if (points != 1) return false;
  size_t m = n;
  while (p[m - 1] == '0') m--;
  if (p[m - 1] == '.') m--;
  if (m <= sign) return false;
  bool zero = m == sign + 1 && p[sign] == '0';
  if (zero && sign) return false;  // "-0": the double's own text
  if (!zero && strncmp(p + sign, "0.0000", 6) == 0) return false;
  out->assign(p, m);
  return true;
}

// The declared type, in the spelling the SQLite path describes from, of a
// result column of type `oid` and modifier `mod`.
std::string declForPostgresType(unsigned oid, int mod) {
  switch (oid) {
    case kBool:
      return "NUMBER(1)";
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return "INTEGER";
    case kFloat4:
    case kFloat8:
      return "FLOAT";
    case kNumeric:
      if (mod >= 4) {
        int p = ((mod - 4) >> 16) & 0xffff, s = (mod - 4) & 0xffff;
        return "NUMBER(" + std::to_string(p) + "," + std::to_string(s) + ")";
      }
      return "NUMBER";
    case kVarchar:
      return mod >= 4 ? "VARCHAR2(" + std::to_string(mod - 4) + ")" : "LONG";
    case kBpchar:
      return "CHAR(" + std::to_string(mod >= 4 ? mod - 4 : 1) + ")";
    case kChar:
      return "CHAR(1)";
    case kName:
      return "VARCHAR2(64)";
    case kText:
      return "CLOB";
    case kBytea:
      return "BLOB";
    case kDate:
    case kTimestamp:
    case kTimestamptz:
      return "DATE";
    default:
      return "VARCHAR2(4000)";
  }
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bytea value in the server's hex output form ("\x0a1b...").
bool decodeBytea(const char* p, size_t n, std::string* out) {
  out->clear();
  if (n < 2 || p[0] != '\\' || p[1] != 'x' || (n - 2) % 2 != 0) return false;
  out->reserve((n - 2) / 2);
  for (size_t i = 2; i < n; i += 2) {
    int hi = hexValue(p[i]), lo = hexValue(p[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back((char)(hi * 16 + lo));
  }
  return true;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Rows fetched from the server at a time, at least.
constexpr int kFetchBatch = 1000;

// Server-side cursors no longer read, to be closed before the session's next
// statement. Shared by a back-end and its cursors: a statement handle may be
// freed on any thread and after its connection.
struct Portals {
  std::mutex mu;
  std::vector<std::string> toClose;
  unsigned next = 0;  // numbers the cursor names
};

class PgBackend;

// A query's server-side cursor and the batch of rows being handed out.
class PgCursor : public Cursor {
 public:
  PgCursor(PgBackend* be, OCIStmt* s, std::weak_ptr<Portals> portals = {})
      : be_(be), s_(s), portals_(std::move(portals)) {}
  ~PgCursor() override { release(); }
  // The server-side cursor is read to its end or no longer wanted.
  void release();
  // Queued to be closed before the session's next statement.
  void closeLater() {
    if (name.empty()) return;
    if (auto p = portals_.lock()) {
      std::lock_guard<std::mutex> g(p->mu);
      p->toClose.push_back(name);
    }
    name.clear();
  }

  bool executed() const override { return executed_; }
  Step next(unsigned wanted, OCIError* err) override;
  Cell cell(int col) override;
  bool tieLob(int col, LobState& state) override;
  void close() override {
    row = rows;
    last = true;
    release();
  }

  std::string name;  // empty when there is no server-side cursor left
  // Read inside the transaction the back-end opened for it alone (see
  // PgBackend::settle): its rows come from the running query.
  bool reader = false;
  bool executed_ = false;
  bool last = false;  // `res` is the final batch
  int hidden = 0;     // trailing columns naming the row version: ctid, xmin
  Result res;         // the current batch
  int row = 0;        // next row of `res`
  int at = 0;         // the current row of `res`
  int rows = 0;
  // The next batch, asked for while this one is handed out (a reader only):
  // its size (0: none asked for) and, once collected, its result.
  int aheadN = 0;
  Result ahead;
  std::vector<Oid> types;
  std::vector<std::string> decoded;  // converted values of the current row, by column

 private:
  PgBackend* be_;  // lives as long as the connection, which the statement holds
  OCIStmt* s_;
  std::weak_ptr<Portals> portals_;
  std::shared_ptr<std::string> version_;  // of the current row, shared by its LOBs
};

class PgBackend : public Backend {
  friend class PgCursor;  // reads its batches and its column origins

 public:
  PgBackend(Conn&, std::string name) : target_(std::move(name)) {
    // "pg:" is ours; what follows is a libpq URI or "key=value" string.
    if (startsWithNoCase(target_, "pg:")) target_.erase(0, 3);
  }
  ~PgBackend() override { disconnect(); }

  bool isOpen() const override { return !closed_; }

  std::string version() const override {
    std::string v = "Tarnwick OCI 8 layer over PostgreSQL";
    if (pg_ != nullptr) {
      int n = PQserverVersion(pg_);
      v += " " + std::to_string(n / 10000) + "." + std::to_string(n % 10000);
    }
    return v;
  }

  sword logon(const std::string& user, const std::string& password, OCIError* err) override {
    disconnect();
    // libpq ignores an empty password and would fall back to PGPASSWORD or
    // ~/.pgpass: a logon with a user and password never does that.
    if (password.empty()) return fail(err, kOraLogonDenied);
    // libpq reads the password from here only for the authentication
    // exchange; it is never part of a message we build.
    const char* keys[] = {"dbname",           "user", "password", "client_encoding", "options",
                          "application_name", nullptr};
    // Unquoted names fold as the server folds them (CREATE ROLE scott and
    // CREATE ROLE SCOTT both make "scott"), quoted ones are exact.
    std::string role = foldUserName(user, false);
    // libpq would take an empty user name for the process's own user name.
    if (role.empty()) return fail(err, kOraLogonDenied);
    const char* vals[] = {target_.c_str(),
                          role.c_str(),
                          password.c_str(),
                          "UTF8",
                          "-c DateStyle=ISO,YMD -c bytea_output=hex -c extra_float_digits=3",
                          "tarnwick-oci",
                          nullptr};
    PGconn* p = PQconnectdbParams(keys, vals, 1);
    if (p == nullptr) return fail(err, kOraApplication, "out of memory connecting");
    if (PQstatus(p) != CONNECTION_OK) {
      std::string why = PQerrorMessage(p);
      PQfinish(p);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      if (why.find("authentication failed") != std::string::npos ||
          why.find("no password supplied") != std::string::npos ||
          why.find("does not exist") != std::string::npos ||
          why.find("not permitted to log in") != std::string::npos)
        return fail(err, kOraLogonDenied);
      return fail(err, kOraConnectIdentifier, why);
    }
    // Server notices and libpq's own warnings go to our trace, never to
    // the process's standard error.
    PQsetNoticeProcessor(
        p, [](void*, const char* message) { traceLine(message); }, nullptr);
    pg_ = p;
    std::lock_guard<std::mutex> g(cancelMu_);
    cancel_ = PQgetCancel(p);
    return OCI_SUCCESS;
  }

  sword endTransaction(OCIError* err, bool commit) override {
    if (pg_ == nullptr) return fail(err, kOraNotConnected);
    settle();
    beginPending_ = false;
    PGTransactionStatusType ts = PQtransactionStatus(pg_);
    if (ts == PQTRANS_IDLE) return OCI_SUCCESS;
    Result r(PQexec(pg_, commit ? "COMMIT" : "ROLLBACK"));
    return check(r.get(), err);
  }

  void requestBreak() override {
    std::lock_guard<std::mutex> g(cancelMu_);
    char why[256];
    if (cancel_ != nullptr) PQcancel(cancel_, why, sizeof why);
  }

  sword execute(OCIStmt* s, ub4 iters, ub4 rowoff, ub4 mode, OCIError* err) override {
    if (pg_ == nullptr) return fail(err, kOraNotConnected);
    if (!s->serverRead) readStatementText(s, true);
    settle();
    closeFinished();
    if (s->openCursor) return (mode & OCI_DESCRIBE_ONLY) ? OCI_SUCCESS : openCursor(s, err);
    if (s->stmtType == OCI_STMT_BEGIN || s->stmtType == OCI_STMT_DECLARE)
      return fail(err, kOraPlsqlBlock, "only BEGIN OPEN :n FOR <query>; END; is available");
    bool definition = s->stmtType == OCI_STMT_CREATE || s->stmtType == OCI_STMT_ALTER;
    std::string sql = postgresText(s->sqliteText, s->forUpdate, definition);
    if (mode & OCI_DESCRIBE_ONLY)
      return s->stmtType == OCI_STMT_SELECT ? describePrepared(s, sql, err) : OCI_SUCCESS;
    sword r = s->stmtType == OCI_STMT_SELECT ? executeQuery(s, sql, iters, err)
                                             : executeOther(s, sql, iters, rowoff, err);
    if ((r == OCI_SUCCESS || r == OCI_NO_DATA) && (mode & OCI_COMMIT_ON_SUCCESS)) {
      if (endTransaction(err, true) != OCI_SUCCESS) return OCI_ERROR;
    }
    return r;
  }

  sword describe(OCIStmt* s, OCIError* err) override {
    if (s->cursor) return OCI_SUCCESS;
    settle();
    if (!s->serverRead) readStatementText(s, true);
    if (pg_ != nullptr && s->stmtType == OCI_STMT_SELECT && !s->openCursor &&
        !s->sqliteText.empty())
      return describePrepared(s, postgresText(s->sqliteText, s->forUpdate, false), err);
    return fail(err, kOraNotExecuted);
  }

  void close() override {
    disconnect();
    closed_ = true;
  }

 private:
  void disconnect() {
    {
      std::lock_guard<std::mutex> g(cancelMu_);
      if (cancel_ != nullptr) PQfreeCancel(cancel_);
      cancel_ = nullptr;
    }
    if (pg_ != nullptr) PQfinish(pg_);  // an open transaction is rolled back
    pg_ = nullptr;
    beginPending_ = false;
    readTxn_ = false;
    if (reader_ != nullptr) reader_->reader = false;
    reader_ = nullptr;
    if (ahead_ != nullptr) ahead_->aheadN = 0;  // went with the session
    ahead_ = nullptr;
    prepared_.clear();                            // they went with the session
    std::lock_guard<std::mutex> g(portals_->mu);  // the session's cursors went with it
    portals_->toClose.clear();
  }

  // OCI_SUCCESS for a result that succeeded, else the mapped error.
  sword check(PGresult* r, OCIError* err) {
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return OCI_SUCCESS;
    if (r == nullptr || PQstatus(pg_) == CONNECTION_BAD) {
      std::string why = PQerrorMessage(pg_);
      while (!why.empty() && why.back() == '\n') why.pop_back();
      return fail(err, kOraNotConnected, why);
    }
    const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    int code = oraCodeForSqlstate(PQresultErrorField(r, PG_DIAG_SQLSTATE));
    // Our own standard text for the numbers that have one; the server's
    // text for the rest, so that nothing is lost.
    return fail(err, code, msg ? msg : "");
  }

  sword simple(const char* sql, OCIError* err) {
    collectAhead();
    Result r(PQexec(pg_, sql));
    return check(r.get(), err);
  }

  // Oracle opens a transaction with the first change. The BEGIN is sent
  // with the statement that needs it (run), in the same round trip.
  sword beginImplicit(OCIError*) {
    if (PQtransactionStatus(pg_) == PQTRANS_IDLE) beginPending_ = true;
    return OCI_SUCCESS;
  }

  // Runs `f` (which returns a result) so that, inside a transaction, its
  // failure undoes only itself. Returns the result; *status is its check.
  // One round trip for each of SAVEPOINT, `f` and RELEASE: for the calls
  // that run cannot make (describe, several statements in one text).
  template <typename F>
  Result protect(F&& f, OCIError* err, sword* status) {
    if (beginPending_) {
      beginPending_ = false;
      if (simple("BEGIN", err) != OCI_SUCCESS) {
        *status = OCI_ERROR;
        return Result();
      }
    }
    bool inTxn = PQtransactionStatus(pg_) == PQTRANS_INTRANS;
    if (inTxn && simple("SAVEPOINT tw_stmt", err) != OCI_SUCCESS) {
      *status = OCI_ERROR;
      return Result();
    }
    Result r(f());
    *status = check(r.get(), err);
    if (inTxn) {
      if (*status != OCI_SUCCESS) {
        Result undo(PQexec(pg_, "ROLLBACK TO SAVEPOINT tw_stmt"));
      }
      Result rel(PQexec(pg_, "RELEASE SAVEPOINT tw_stmt"));
    }
    return r;
  }

  // Runs `sql` with `vals`. With `reuse`, as a statement prepared once per
  // connection (per text and parameter types) and executed from then on.
  // With `then`, that command follows in the same round trip and its result
  // goes to *thenResult.
  Result run(const std::string& sql, const std::vector<BindValue>& vals, OCIError* err,
             sword* status, bool reuse = false, const char* then = nullptr,
             Result* thenResult = nullptr) {
    collectAhead();
    size_t n = vals.size();
    std::vector<std::string> text(n);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0), formats(n, 0);
    std::vector<Oid> types(n, 0);  // the server infers each from its use
    for (size_t k = 0; k < n; k++) {
      const BindValue& v = vals[k];
      switch (v.kind) {
        case BindValue::Null:
          break;
        case BindValue::Int:
          text[k] = std::to_string((long long)v.i);
          values[k] = text[k].c_str();
          break;
        case BindValue::Real:
          // The shortest text that reads back as the same double, so that
          // 0.1 is stored as 0.1 in a numeric column.
          text[k] = numberText(v.d);
          values[k] = text[k].c_str();
          break;
        case BindValue::Text:
          values[k] = v.bytes.c_str();
          break;
        case BindValue::Blob:
          values[k] = v.bytes.data();
          lengths[k] = (int)v.bytes.size();
          formats[k] = 1;  // raw bytes
          types[k] = kBytea;
          break;
      }
    }
    PgStatement st;
    st.sql = sql.c_str();
    st.n = (int)n;
    st.types = types.data();
    st.values = values.data();
    st.lengths = lengths.data();
    st.formats = formats.data();
    // Inside a transaction a failed statement undoes only itself (under a
    // savepoint); the wrapping travels with the statement, one round trip.
    PgGuard guard = beginPending_                                 ? PgGuard::Begin
                    : PQtransactionStatus(pg_) == PQTRANS_INTRANS ? PgGuard::Savepoint
                                                                  : PgGuard::None;
    beginPending_ = false;
    std::string key;
    bool made = false;
    if (reuse) {
      key = sql;
      key.push_back('\0');
      key.append(reinterpret_cast<const char*>(types.data()), n * sizeof(Oid));
      auto it = prepared_.find(key);
      if (it == prepared_.end()) {
        if (prepared_.size() >= kMaxPrepared) forgetPrepared();
        it = prepared_.emplace(key, "tw_s" + std::to_string(++preparedSeq_)).first;
        st.prepare = true;
        st.made = &made;
      }
      st.name = it->second.c_str();
    }
    PGresult* followed = nullptr;
    st.then = then;
    st.thenResult = then != nullptr ? &followed : nullptr;
    Result r(pgRunGuarded(pg_, st, guard));
    if (thenResult != nullptr) thenResult->reset(followed);
    *status = check(r.get(), err);
    if (reuse && *status != OCI_SUCCESS) {
      const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
      if (st.prepare && !made) {
        prepared_.erase(key);  // prepared next time
      } else if (!st.prepare && state != nullptr &&
                 (strncmp(state, "22", 2) == 0 || strncmp(state, "42", 2) == 0 ||
                  strncmp(state, "0A", 2) == 0 || strncmp(state, "26", 2) == 0)) {
        // A statement prepared earlier keeps the parameter types the
        // server chose then; a table made again since (by any session)
        // may want others. Its failure was undone: run it once more as a
        // new statement, which is what it would have been without the
        // reuse, and prepare it afresh next time.
        prepared_.erase(key);
        beginPending_ = guard == PgGuard::Begin;
        return run(sql, vals, err, status, false, then, thenResult);
      }
    }
    return r;
  }

  // Drops the statements prepared on the server (they keep their names
  // until deallocated; a rolled back transaction does not take them away).
  void forgetPrepared() {
    if (prepared_.empty() || pg_ == nullptr) return;
    collectAhead();
    if (PQtransactionStatus(pg_) == PQTRANS_IDLE || PQtransactionStatus(pg_) == PQTRANS_INTRANS)
      Result(PQexec(pg_, "DEALLOCATE ALL"));
    prepared_.clear();
  }

  struct Origin {
    std::string type;  // pg_type.typname of the table column ("tw_raw", "int4", ...)
    bool notNull = false;
    std::string table, column;  // quoted for statement text
  };

  // True when `name` (as written in a query) names a table of the database,
  // not a view or anything else. Cached like the origins.
  bool isTable(const std::string& name) {
    auto it = tables_.find(name);
    if (it != tables_.end()) return it->second;
    std::vector<BindValue> vals(1);
    vals[0].kind = BindValue::Text;
    vals[0].bytes = name;
    sword st;
    Result r = run("SELECT relkind FROM pg_class WHERE oid = to_regclass($1)", vals, nullptr, &st);
    char kind = st == OCI_SUCCESS && PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0)[0] : 0;
    bool table = kind == 'r' || kind == 'p';  // a table, or a partitioned one
    tables_[name] = table;
    return table;
  }

  // What the table says about a result column taken straight from a table
  // column (null when it is an expression). One catalog query per table,
  // cached until this session runs a definition.
  const Origin* origin(PGresult* res, int c) {
    Oid table = PQftable(res, c);
    int col = PQftablecol(res, c);
    if (table == InvalidOid || col <= 0) return nullptr;
    auto it = origins_.find((unsigned)table);
    if (it == origins_.end()) {
      std::vector<BindValue> vals(1);
      vals[0].kind = BindValue::Int;
      vals[0].i = (long long)table;
      sword st;
      Result r =
          run("SELECT a.attnum, t.typname, a.attnotnull, quote_ident(a.attname), "
              "a.attrelid::regclass::text FROM pg_attribute a "
              "JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = $1 AND a.attnum > 0",
              vals, nullptr, &st);
      std::map<int, Origin> cols;
      if (st == OCI_SUCCESS) {
        for (int k = 0; k < PQntuples(r.get()); k++) {
          Origin o;
          o.type = PQgetvalue(r.get(), k, 1);
          o.notNull = PQgetvalue(r.get(), k, 2)[0] == 't';
          o.column = PQgetvalue(r.get(), k, 3);
          o.table = PQgetvalue(r.get(), k, 4);
          cols[atoi(PQgetvalue(r.get(), k, 0))] = o;
        }
      }
      it = origins_.emplace((unsigned)table, std::move(cols)).first;
    }
    auto o = it->second.find(col);
    return o == it->second.end() ? nullptr : &o->second;
  }

  // Sets the statement's parameter descriptors from a result's columns.
  void describeFrom(OCIStmt* s, PGresult* res, PgCursor* cur) {
    s->params.clear();
    // The hidden row-version columns come only with the rows of a table
    // query; never ask libpq for a column the result does not have.
    if (cur->hidden > PQnfields(res)) cur->hidden = 0;
    s->columns = PQnfields(res) - cur->hidden;
    cur->types.assign((size_t)PQnfields(res), 0);
    for (int c = s->columns; c < PQnfields(res); c++) cur->types[(size_t)c] = PQftype(res, c);
    for (int c = 0; c < s->columns; c++) {
      auto p = std::make_unique<OCIParam>(s->env);
      p->name = upper(PQfname(res, c));
      cur->types[(size_t)c] = PQftype(res, c);
      std::string decl = declForPostgresType(PQftype(res, c), PQfmod(res, c));
      const Origin* o = origin(res, c);
      if (o != nullptr && o->type == "tw_raw") decl = "RAW";
      if (o != nullptr && o->type == "tw_long_raw") decl = "LONG RAW";
      if (o != nullptr) p->isNull = o->notNull ? 0 : 1;
      ColumnType t = columnTypeFromDecl(decl.c_str());
      p->dataType = t.type;
      p->dataSize = t.size;
      p->precision = t.precision;
      p->scale = t.scale;
      s->params.push_back(std::move(p));
    }
  }

  sword describePrepared(OCIStmt* s, const std::string& sql, OCIError* err) {
    // Both under one savepoint: a simple query in between (RELEASE) would
    // drop the unnamed statement.
    sword st;
    Result d = protect(
        [&]() {
          PGresult* prep = PQprepare(pg_, "", sql.c_str(), 0, nullptr);
          if (prep == nullptr || PQresultStatus(prep) != PGRES_COMMAND_OK) return prep;
          PQclear(prep);
          return PQdescribePrepared(pg_, "");
        },
        err, &st);
    if (st != OCI_SUCCESS) return OCI_ERROR;
    auto cur = std::make_unique<PgCursor>(this, s);
    describeFrom(s, d.get(), cur.get());
    s->cursor = std::move(cur);
    return OCI_SUCCESS;
  }

  sword executeQuery(OCIStmt* s, std::string sql, ub4 iters, OCIError* err) {
    if (s->forUpdate && beginImplicit(err) != OCI_SUCCESS) return OCI_ERROR;
    std::vector<BindValue> vals;
    if (collectBinds(s, 0, err, &vals) != OCI_SUCCESS) return OCI_ERROR;
    auto cur = std::make_unique<PgCursor>(this, s, portals_);
    // LOB locators defined before execute can be written through when the
    // query names one table: the row version comes with each row.
    bool lobs = false;
    for (auto& kv : s->defines)
      lobs = lobs || kv.second->dty == SQLT_CLOB || kv.second->dty == SQLT_BLOB;
    // Only a table has row versions: a view, DUAL or a function gives the
    // locator a read-only copy of the value.
    std::string versioned;
    if (lobs) {
      std::string table = sqltext::singleTableName(s->sqliteText, sqltext::Dialect::Postgres);
      if (!table.empty() && upper(table.c_str()) != "DUAL" && isTable(table))
        versioned =
            sqltext::withHiddenColumns(s->sqliteText, {"ctid", "xmin"}, sqltext::Dialect::Postgres);
    }
    if (!versioned.empty()) {
      sql = postgresText(versioned, s->forUpdate, false);
      cur->hidden = 2;
    }
    if (changesRows(s->sqliteText)) {
      // No cursor can run it: its whole result comes at once.
      sword st;
      Result res = run(sql, vals, err, &st);
      if (st != OCI_SUCCESS) return OCI_ERROR;
      cur->rows = PQntuples(res.get());
      cur->res = std::move(res);
      cur->last = cur->executed_ = true;
      describeFrom(s, cur->res.get(), cur.get());
      s->cursor = std::move(cur);
      s->executed = true;
      if (iters > 0 && !s->defines.empty()) return fetchRows(s, iters, err);
      return OCI_SUCCESS;
    }
    std::string name;
    {
      std::lock_guard<std::mutex> g(portals_->mu);
      name = "tw_c" + std::to_string(++portals_->next);
    }
    // A held cursor outlives the transaction it was opened in, as an Oracle
    // cursor does; the server does not hold one FOR UPDATE, but that one
    // runs inside a transaction and ends with it.
    std::string declare = "DECLARE " + name + " NO SCROLL CURSOR " +
                          (s->forUpdate ? "" : "WITH HOLD ") + "FOR " + sql;
    // Outside a transaction the server would run the whole query into its
    // own store when the DECLARE commits. Instead the cursor is declared in
    // a transaction opened for it alone, and its rows come from the running
    // query as they are fetched; settle() commits that transaction (which
    // keeps the rest of the rows on the server as before) as soon as
    // anything else is to run on the session.
    bool lazy = !s->forUpdate && !beginPending_ && PQtransactionStatus(pg_) == PQTRANS_IDLE;
    if (lazy) beginPending_ = true;
    // The first batch comes in the same round trip: it describes the
    // columns and shows errors at execute.
    int n = std::max<int>(kFetchBatch, (int)std::min<ub4>(iters, 1u << 20));
    std::string first = "FETCH FORWARD " + std::to_string(n) + " FROM " + name;
    sword st;
    Result batch;
    run(declare, vals, err, &st, false, first.c_str(), &batch);
    if (st != OCI_SUCCESS) return OCI_ERROR;
    cur->name = name;
    cur->executed_ = true;
    if (lazy) {
      readTxn_ = true;
      reader_ = cur.get();
      cur->reader = true;
    }
    takeBatch(cur.get(), std::move(batch), n);
    describeFrom(s, cur->res.get(), cur.get());
    s->cursor = std::move(cur);
    s->executed = true;
    if (iters > 0 && !s->defines.empty()) return fetchRows(s, iters, err);
    return OCI_SUCCESS;
  }

  sword executeOther(OCIStmt* s, const std::string& sql, ub4 iters, ub4 rowoff, OCIError* err) {
    if (iters == 0) return fail(err, kOraZeroIterations);
    if (firstWordIs(s->sqliteText, "COMMIT")) return endTransaction(err, true);
    if (firstWordIs(s->sqliteText, "ROLLBACK") &&
        s->sqliteText.find_first_of("Tt") == std::string::npos)
      return endTransaction(err, false);
    bool dml = s->stmtType == OCI_STMT_INSERT || s->stmtType == OCI_STMT_UPDATE ||
               s->stmtType == OCI_STMT_DELETE;
    switch (s->stmtType) {
      case OCI_STMT_CREATE:
      case OCI_STMT_DROP:
      case OCI_STMT_ALTER:
        // Definitions commit the work before them and take effect at once.
        if (endTransaction(err, true) != OCI_SUCCESS) return OCI_ERROR;
        origins_.clear();
        tables_.clear();
        forgetPrepared();
        if (sql.find("tw_raw") != std::string::npos ||
            sql.find("tw_long_raw") != std::string::npos) {
          if (simple("DO $$BEGIN CREATE DOMAIN tw_raw AS bytea; "
                     "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$",
                     err) != OCI_SUCCESS ||
              simple("DO $$BEGIN CREATE DOMAIN tw_long_raw AS bytea; "
                     "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$",
                     err) != OCI_SUCCESS)
            return OCI_ERROR;
        }
        break;
      case OCI_STMT_INSERT:
      case OCI_STMT_UPDATE:
      case OCI_STMT_DELETE:
        if (beginImplicit(err) != OCI_SUCCESS) return OCI_ERROR;
        break;
      default:
        break;
    }
    if (!dml) iters = rowoff + 1;
    for (ub4 i = rowoff; i < iters; i++) {
      std::vector<BindValue> vals;
      if (collectBinds(s, i, err, &vals) != OCI_SUCCESS) return OCI_ERROR;
      sword st;
      Result r = run(sql, vals, err, &st, dml);
      if (st != OCI_SUCCESS) return OCI_ERROR;
      if (dml) s->rowCount += (ub4)strtoul(PQcmdTuples(r.get()), nullptr, 10);
    }
    s->executed = true;
    s->done = true;
    return OCI_SUCCESS;
  }

  sword openCursor(OCIStmt* s, OCIError* err) {
    OCIStmt* inner = prepareOpenCursor(s, true, err);
    if (inner == nullptr) return OCI_ERROR;
    std::string sql = postgresText(inner->sqliteText, inner->forUpdate, false);
    if (executeQuery(inner, sql, 0, err) != OCI_SUCCESS) return OCI_ERROR;
    s->executed = true;
    s->done = true;
    return OCI_SUCCESS;
  }

  sword writeLob(LobState& s, const std::string& value, OCIError* err) override {
    if (pg_ == nullptr) return fail(err, kOraNotConnected);
    settle();
    std::string& version = *s.rowVersion;
    size_t space = version.rfind(' ');
    if (space == std::string::npos) return fail(err, kOraInvalidLob);
    if (beginImplicit(err) != OCI_SUCCESS) return OCI_ERROR;
    std::vector<BindValue> vals(3);
    vals[0].kind = s.kind == LobState::Clob ? BindValue::Text : BindValue::Blob;
    vals[0].bytes = value;
    vals[1].kind = vals[2].kind = BindValue::Text;
    vals[1].bytes = version.substr(0, space);
    vals[2].bytes = version.substr(space + 1);
    // The version fetched (or last written here), not just the slot: a slot
    // freed by another session's change may hold another row by now.
    sword st;
    Result r = run("UPDATE " + s.table + " SET " + s.column +
                       " = $1 WHERE ctid = $2::tid AND xmin = $3::xid RETURNING ctid, xmin",
                   vals, err, &st);
    if (st != OCI_SUCCESS) return OCI_ERROR;
    if (PQntuples(r.get()) != 1)
      return fail(err, kOraInvalidLob, "its row was changed or removed since it was selected");
    version = std::string(PQgetvalue(r.get(), 0, 0)) + " " + PQgetvalue(r.get(), 0, 1);
    s.temp = value;
    return OCI_SUCCESS;
  }

  // Replaces the cursor's batch with its next `n` rows from the server.
  sword fetchBatch(PgCursor* cur, int n, OCIError* err) {
    std::string sql = "FETCH FORWARD " + std::to_string(n) + " FROM " + cur->name;
    sword st;
    cur->res.reset();
    cur->row = cur->rows = 0;
    Result r;
    if (cur->aheadN > 0) {
      // Asked for while the last batch was handed out.
      if (ahead_ == cur) collectAhead();
      n = cur->aheadN;
      cur->aheadN = 0;
      r = std::move(cur->ahead);
      st = check(r.get(), err);
      if (st != OCI_SUCCESS && cur->reader) endRead(cur, true);
    } else if (cur->reader) {
      // Its own transaction: nothing else to protect from a failure, which
      // ends that transaction (and the cursor with it).
      r.reset(PQexec(pg_, sql.c_str()));
      st = check(r.get(), err);
      if (st != OCI_SUCCESS) endRead(cur, true);
    } else {
      r = run(sql, {}, err, &st);
    }
    if (st != OCI_SUCCESS) {
      cur->last = true;
      cur->release();
      return OCI_ERROR;
    }
    takeBatch(cur, std::move(r), n);
    return OCI_SUCCESS;
  }

  // Makes `r`, a batch of at most `n` rows, the cursor's current batch.
  void takeBatch(PgCursor* cur, Result r, int n) {
    cur->row = 0;
    cur->rows = PQntuples(r.get());
    cur->res = std::move(r);
    if (cur->rows < n) {
      cur->last = true;
      cur->release();
    } else if (cur->reader && ahead_ == nullptr) {
      // A cursor read in a transaction of its own asks for its next batch
      // at once: the server produces it while this one is handed out. Any
      // other use of the session collects it first (collectAhead).
      std::string sql = "FETCH FORWARD " + std::to_string(n) + " FROM " + cur->name;
      if (PQsendQuery(pg_, sql.c_str()) == 1) {
        ahead_ = cur;
        cur->aheadN = n;
      }
    }
  }

  // Takes the result of a batch asked for ahead, if one is on its way, and
  // keeps it with its cursor: the session is then free for a command.
  void collectAhead() {
    if (ahead_ == nullptr) return;
    PgCursor* cur = ahead_;
    ahead_ = nullptr;
    Result first;
    while (PGresult* r = PQgetResult(pg_)) {
      if (first.get() == nullptr)
        first.reset(r);
      else
        PQclear(r);
    }
    cur->ahead = std::move(first);
  }

  // Ends the transaction opened for reading cursor `cur` (closing the
  // cursor, which is read or no longer wanted), or, with `failed`, after
  // the server ended it. False when `cur` is not read that way (any more).
  bool endRead(PgCursor* cur, bool failed = false) {
    if (!readTxn_ || reader_ != cur) return false;
    collectAhead();
    cur->aheadN = 0;
    cur->ahead.reset();
    readTxn_ = false;
    reader_ = nullptr;
    cur->reader = false;
    if (pg_ == nullptr) return true;
    if (!failed) Result(PQexec(pg_, ("CLOSE " + cur->name + "; COMMIT").c_str()));
    if (PQtransactionStatus(pg_) != PQTRANS_IDLE) Result(PQexec(pg_, "ROLLBACK"));
    cur->name.clear();
    return true;
  }

  // Commits the transaction opened for reading a cursor, before anything
  // else runs on the session: the server keeps the cursor's remaining rows
  // (a held cursor), and the session is back outside a transaction, as
  // Oracle's implicit transactions expect.
  void settle() {
    collectAhead();  // those rows were read in the transaction; they stay the cursor's
    if (!readTxn_) return;
    readTxn_ = false;
    if (reader_ != nullptr) reader_->reader = false;
    reader_ = nullptr;
    if (pg_ == nullptr) return;
    Result(PQexec(pg_, "COMMIT"));
    if (PQtransactionStatus(pg_) != PQTRANS_IDLE) Result(PQexec(pg_, "ROLLBACK"));
  }

  // Closes the server-side cursors no longer read. A cursor the server has
  // dropped already (its transaction ended) is skipped; a failure never
  // touches the session's transaction.
  void closeFinished() {
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> g(portals_->mu);
      names.swap(portals_->toClose);
    }
    if (names.empty() || pg_ == nullptr) return;
    collectAhead();
    std::string all;
    for (const std::string& n : names) all += "CLOSE " + n + ";";
    sword st;
    protect([&]() { return PQexec(pg_, all.c_str()); }, nullptr, &st);
    if (st == OCI_SUCCESS || names.size() == 1) return;
    for (const std::string& n : names)
      protect([&]() { return PQexec(pg_, ("CLOSE " + n).c_str()); }, nullptr, &st);
  }

  std::string target_;
  PGconn* pg_ = nullptr;
  bool closed_ = false;
  std::mutex cancelMu_;  // guards cancel_: OCIBreak takes no connection lock
  PGcancel* cancel_ = nullptr;
  bool beginPending_ = false;  // the next statement opens the transaction
  // Statements prepared on the server, by text and parameter types.
  static constexpr size_t kMaxPrepared = 256;
  std::map<std::string, std::string> prepared_;
  unsigned preparedSeq_ = 0;
  std::map<unsigned, std::map<int, Origin>> origins_;  // by table OID, then column number
  std::map<std::string, bool> tables_;                 // names that are tables
  std::shared_ptr<Portals> portals_ = std::make_shared<Portals>();
  // A transaction is open only to read `reader_` (see executeQuery).
  bool readTxn_ = false;
  PgCursor* reader_ = nullptr;
  PgCursor* ahead_ = nullptr;  // the reader whose next batch is on its way
};

void PgCursor::release() {
  if (name.empty()) return;
  if (reader && be_->endRead(this)) return;
  closeLater();
}

Cursor::Step PgCursor::next(unsigned wanted, OCIError* err) {
  version_.reset();
  if (row >= rows && !last &&
      be_->fetchBatch(this, std::max<int>(kFetchBatch, (int)std::min<unsigned>(wanted, 1u << 20)),
                      err) != OCI_SUCCESS)
    return Error;
  if (row >= rows) return End;
  at = row++;
  return Row;
}

Cell PgCursor::cell(int c) {
  Cell v;
  PGresult* r = res.get();
  if (PQgetisnull(r, at, c)) return v;  // Null
  const char* p = PQgetvalue(r, at, c);
  size_t n = (size_t)PQgetlength(r, at, c);
  v.kind = Cell::Text;
  v.p = p;
  v.n = n;
  switch (types[(size_t)c]) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      v.kind = Cell::Number;  // the server's text is the decimal as is
      break;
    case kFloat4:
    case kFloat8:
      v.kind = Cell::Double;
      v.d = strtod(p, nullptr);
      break;
    case kBool:
      v.kind = Cell::Integer;
      v.i = p[0] == 't' ? 1 : 0;
      break;
    case kNumeric: {
      // Exact digits stay text when a 64-bit integer or a double would
      // change them. NaN and +/-Infinity (never stored through this layer,
      // but possible in the table) come back as their text.
      if (!std::isdigit((unsigned char)p[p[0] == '-' ? 1 : 0])) break;
      // A value too long for the number text goes in exponent form.
      if (n > kNumberTextPositional) {
        if (decoded.size() < types.size()) decoded.resize(types.size());
        std::string& out = decoded[(size_t)c];
        if (numericExponentText(p, n, &out)) {
          v.p = out.c_str();
          v.n = out.size();
          break;
        }
      }
      const char* point = static_cast<const char*>(memchr(p, '.', n));
      if (point == nullptr && n <= 18) {
        v.kind = Cell::Number;
      } else if (point != nullptr && n <= 15) {
        if (decoded.size() < types.size()) decoded.resize(types.size());
        std::string& out = decoded[(size_t)c];
        if (!shortNumericText(p, n, &out)) {
          v.kind = Cell::Double;
          v.d = strtod(p, nullptr);
          break;
        }
        size_t m = out.size();
        v.kind = Cell::Number;
        v.p = out.c_str();
        v.n = m;
      }
      break;
    }
    case kBytea: {
      if (decoded.size() < types.size()) decoded.resize(types.size());
      std::string& out = decoded[(size_t)c];
      if (decodeBytea(p, n, &out)) {
        v.kind = Cell::Blob;
        v.p = out.data();
        v.n = out.size();
      }
      break;
    }
    default:
      break;
  }
  return v;
}

// A LOB of a query over one table names its row by the row version (ctid
// and xmin) the query selected beside its columns.
bool PgCursor::tieLob(int col, LobState& state) {
  int n = (int)types.size();
  if (hidden == 0 || col < 0 || col >= n - hidden) return false;
  PGresult* r = res.get();
  if (PQgetisnull(r, at, col) || PQgetisnull(r, at, n - 2) || PQgetisnull(r, at, n - 1))
    return false;
  const PgBackend::Origin* o = be_->origin(r, col);
  if (o == nullptr) return false;
  state.conn = s_->conn;
  state.table = o->table;
  state.column = o->column;
  if (version_ == nullptr)
    version_ = std::make_shared<std::string>(std::string(PQgetvalue(r, at, n - 2)) + " " +
                                             PQgetvalue(r, at, n - 1));
  state.rowVersion = version_;
  return true;
}

}  // namespace

bool isPostgresName(const std::string& name) {
  return startsWithNoCase(name, "postgresql://") || startsWithNoCase(name, "postgres://") ||
         startsWithNoCase(name, "pg:");
}

std::unique_ptr<Backend> postgresBackend(Conn& c, const std::string& name) {
  return std::make_unique<PgBackend>(c, name);
}

}  // namespace tw::oci
