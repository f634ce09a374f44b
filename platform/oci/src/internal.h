// Inner structures of the OCI layer: what each handle and descriptor holds,
// and the helpers every entry point uses. Not part of the public interface.
//
// Ownership: an environment owns every handle and descriptor allocated from
// it (freed with it); a statement owns its bind, define and parameter
// handles. A server connection (Conn) is shared by the statements and LOB
// locators that used it, so that a detached or freed server never leaves them
// with a dangling database pointer.
#ifndef TW_OCI_INTERNAL_H
#define TW_OCI_INTERNAL_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "errors.h"
#include "oci.h"

struct OCIStmt;
// SQLite's connection type, for the SQLite back-end's database below (its
// files include sqlite3.h).
struct sqlite3;

namespace tw::oci {

constexpr ub4 kMagic = 0x0C18A5E5u;

// Function codes reported by OCI_ATTR_FNCODE: the last call made on a handle.
enum FnCode : ub4 {
  kFnNone = 0,
  kFnPrepare = 1,
  kFnExecute = 2,
  kFnFetch = 3,
  kFnBind = 4,
  kFnDefine = 5,
  kFnDescribe = 6,
  kFnPiece = 7,
  kFnCommit = 8,
  kFnRollback = 9,
  kFnAttach = 10,
  kFnSession = 11,
  kFnLob = 12,
};

struct HandleBase {
  ub4 magic = kMagic;
  ub4 htype;
  OCIEnv* env;
  ub4 fncode = kFnNone;
  std::vector<char> usrmem;
  HandleBase(ub4 t, OCIEnv* e) : htype(t), env(e) {}
  virtual ~HandleBase() { magic = 0; }
  HandleBase(const HandleBase&) = delete;
  HandleBase& operator=(const HandleBase&) = delete;
};

// One open SQLite database. `mu` serialises every call that uses `db`, and
// every use of a statement or LOB prepared on it: SQLite is opened without its
// own mutex (SQLITE_OPEN_NOMUTEX), so nothing may touch `db` without `mu`.
// OCIBreak takes no lock: it only raises `breakRequested`.
struct Conn {
  std::recursive_mutex mu;
  sqlite3* db = nullptr;
  std::string path;
  // Calls in progress (held under `mu`), and a break asked for one of them.
  // SQLite's progress handler polls `breakRequested`, so a break never
  // outlives the call it was meant for.
  std::atomic<int> running{0};
  std::atomic<bool> breakRequested{false};
  // SQLite queries stepped into their rows and not yet reset: each keeps
  // SQLite's read snapshot open on `db`. Guarded by `mu`.
  std::set<OCIStmt*> liveQueries;
  // What runs the statements: set at attach, kept until the last user goes.
  std::unique_ptr<Backend> backend;
  ~Conn();
  bool isOpen() const { return backend && backend->isOpen(); }
  // REQUIRES: `mu` held, or no other user left.
  void close();
};
using ConnPtr = std::shared_ptr<Conn>;

// Serialises one call on a connection and marks it as running for OCIBreak.
class CallLock {
 public:
  explicit CallLock(Conn& c) : c_(c), g_(c.mu) {
    if (c_.running++ == 0) c_.breakRequested = false;
  }
  ~CallLock() { c_.running--; }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

 private:
  Conn& c_;
  std::lock_guard<std::recursive_mutex> g_;
};

}  // namespace tw::oci

struct OCIEnv : tw::oci::HandleBase {
  ub4 mode = 0;
  std::mutex childmu;
  std::set<tw::oci::HandleBase*> children;
  explicit OCIEnv(ub4 m) : HandleBase(OCI_HTYPE_ENV, this), mode(m) {}
  ~OCIEnv() override;
};

struct OCIError : tw::oci::HandleBase {
  std::mutex mu;
  std::vector<tw::oci::ErrorRecord> records;
  explicit OCIError(OCIEnv* e) : HandleBase(OCI_HTYPE_ERROR, e) {}
  void clear();
  void set(int code, const std::string& message);
};

struct OCIServer : tw::oci::HandleBase {
  std::mutex mu;  // guards conn, the pointer
  tw::oci::ConnPtr conn;
  int attachError = 0;
  std::string attachMessage;
  ub1 nonblocking = 0;
  explicit OCIServer(OCIEnv* e) : HandleBase(OCI_HTYPE_SERVER, e) {}
  tw::oci::ConnPtr current();
};

struct OCISession : tw::oci::HandleBase {
  std::string user;
  std::string password;
  bool loggedOn = false;
  // The connection the session was begun on: it serves that one only, so a
  // server handle attached again elsewhere needs a new session.
  std::weak_ptr<tw::oci::Conn> conn;
  explicit OCISession(OCIEnv* e) : HandleBase(OCI_HTYPE_SESSION, e) {}
  ~OCISession() override;
};

struct OCISvcCtx : tw::oci::HandleBase {
  OCIServer* server = nullptr;
  OCISession* session = nullptr;
  explicit OCISvcCtx(OCIEnv* e) : HandleBase(OCI_HTYPE_SVCCTX, e) {}
};

namespace tw::oci {

// A value ready to be bound to a statement parameter.
struct BindValue {
  enum Kind { Null, Int, Real, Text, Blob } kind = Null;
  long long i = 0;
  double d = 0;
  std::string bytes;
};

// The content behind a LOB locator: either a row of a table (read and
// written through SQLite, or on a server through its back-end) or a
// temporary value held in memory.
struct LobState {
  enum Kind { Unknown, Blob, Clob } kind = Unknown;
  ConnPtr conn;               // null for a temporary LOB
  std::string table, column;  // the row-backed form
  long long rowid = 0;
  std::string temp;       // temporary form: BLOB bytes or CLOB UTF-8
  bool snapshot = false;  // fetched from a row that cannot be identified
  // A row on a server: its version when fetched or last written through a
  // locator (the back-end's own form), shared by the locators of one
  // fetched row; `temp` then holds the value as fetched or written, and
  // writes go through Backend::writeLob.
  std::shared_ptr<std::string> rowVersion;
  bool rowBacked() const { return conn != nullptr; }
};

}  // namespace tw::oci

struct OCILobLocator : tw::oci::HandleBase {
  std::shared_ptr<tw::oci::LobState> state;
  // Piecewise write in progress (OCILobWrite with FIRST/NEXT/LAST pieces).
  bool writing = false;
  ub4 writePos = 0;
  ub4 writeTotal = 0;
  // The first half of a surrogate pair that ended the previous UTF-16 piece,
  // held back until the next piece brings the second half (0: none).
  char16_t carry = 0;
  explicit OCILobLocator(OCIEnv* e) : HandleBase(OCI_DTYPE_LOB, e) {}
};

struct OCIParam : tw::oci::HandleBase {
  ub2 dataType = SQLT_CHR;
  ub2 dataSize = 0;
  sb2 precision = 0;
  sb1 scale = 0;
  ub1 isNull = 1;
  std::string name;
  bool ownedByStmt = true;
  explicit OCIParam(OCIEnv* e) : HandleBase(OCI_DTYPE_PARAM, e) {}
};

struct OCIBind : tw::oci::HandleBase {
  OCIStmt* stmt;
  ub4 position;
  dvoid* valuep;
  sb4 valueSz;
  ub2 dty;
  sb2* indp;
  ub2* alenp;
  ub2* rcodep;
  ub4 mode;
  dvoid* ictx = nullptr;
  OCICallbackInBind icbf = nullptr;
  OCIBind(OCIEnv* e, OCIStmt* s) : HandleBase(OCI_HTYPE_BIND, e), stmt(s) {}
};

struct OCIDefine : tw::oci::HandleBase {
  OCIStmt* stmt;
  ub4 position;
  dvoid* valuep;
  sb4 valueSz;
  ub2 dty;
  sb2* indp;
  ub2* rlenp;
  ub2* rcodep;
  ub4 mode;
  OCIDefine(OCIEnv* e, OCIStmt* s) : HandleBase(OCI_HTYPE_DEFINE, e), stmt(s) {}
  bool dynamic() const { return (mode & OCI_DYNAMIC_FETCH) != 0; }
};

struct OCIStmt : tw::oci::HandleBase {
  // Prepared text and what was learnt from it.
  std::string text;        // as given
  std::string sqliteText;  // placeholders rewritten, Oracle-only clauses removed
  ub2 stmtType = 0;
  ub2 sqlFnCode = 0;
  int placeholders = 0;
  bool forUpdate = false;
  bool openCursor = false;    // "BEGIN OPEN :n FOR <query>; END;"
  bool serverRead = false;    // the fields above are the PostgreSQL reading of the text
  int cursorPlaceholder = 0;  // 1-based position of the cursor variable
  std::string cursorQuery;    // the query, placeholders rewritten
  int cursorArgOffset = 0;    // placeholders before the query

  // Execution state.
  tw::oci::ConnPtr conn;
  int columns = 0;  // visible select-list columns
  bool executed = false;
  bool done = false;
  ub4 rowCount = 0;
  ub4 rowsFetched = 0;
  ub4 prefetch = 1;
  std::vector<tw::oci::BindValue> inherited;  // values for a nested cursor query

  std::map<ub4, std::unique_ptr<OCIBind>> binds;
  std::map<ub4, std::unique_ptr<OCIDefine>> defines;
  std::vector<std::unique_ptr<OCIParam>> params;
  // The back-end's state of the statement: its description and rows. Made
  // by the back-end of `conn`, and dropped when `conn` changes.
  std::unique_ptr<tw::oci::Cursor> cursor;

  // Piecewise fetch of the current row's dynamic defines: their values are
  // copied when the row is fetched, so that the pieces do not depend on the
  // cursor staying on that row.
  bool piecePending = false;
  std::vector<OCIDefine*> pieceDefines;
  std::vector<std::pair<bool, std::string>> pieceValues;  // (NULL, bytes) per define
  size_t pieceIndex = 0;
  std::string pieceData;
  bool pieceNull = false;
  size_t pieceOffset = 0;
  bool pieceFirst = true;
  bool pieceBufSet = false;
  dvoid* pieceBuf = nullptr;
  ub4* pieceAlen = nullptr;
  sb2* pieceInd = nullptr;
  ub2* pieceRcode = nullptr;

  explicit OCIStmt(OCIEnv* e) : HandleBase(OCI_HTYPE_STMT, e) {}
  ~OCIStmt() override;
  void finalize();
  void resetExecution();
  // The connection's lock, when the statement has a connection.
  std::unique_lock<std::recursive_mutex> lockConn();
};

namespace tw::oci {

// Handle checks: a pointer of the claimed type with a live magic number.
template <typename T>
T* checked(const void* h, ub4 type) {
  auto* b = static_cast<HandleBase*>(const_cast<void*>(h));
  if (b == nullptr || b->magic != kMagic || b->htype != type) return nullptr;
  return static_cast<T*>(b);
}

void registerChild(OCIEnv* env, HandleBase* h);
void unregisterChild(OCIEnv* env, HandleBase* h);

// Before a statement or a transaction boundary on `c`: every other query
// still open on it takes the rest of its rows into memory and resets its
// SQLite statement, which releases the read snapshot it held. The next
// statement then starts from the latest commit, a write is not refused for
// an outdated snapshot, and the open queries keep the rows they began with.
// REQUIRES: c.mu held.
void holdOpenQueries(Conn& c, OCIStmt* except);

// Records an error on `err` (if any) and returns OCI_ERROR.
sword fail(OCIError* err, int code, const std::string& detail = std::string());
// Records the SQLite error of `db` after status `rc`, mapped to an Oracle number.
sword failSqlite(OCIError* err, sqlite3* db, int rc);

}  // namespace tw::oci

#endif
