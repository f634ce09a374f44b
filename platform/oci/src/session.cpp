// Server attach (a SQLite database file), session begin against the
// database's accounts, transactions, break and the server version text.
#include <sqlite3.h>

#include <cstring>

#include "accounts.h"
#include "internal.h"
#include "session.h"

using namespace tw::oci;

namespace tw::oci {
namespace {

// Registered as the SQL function empty_blob() at attach: it yields a zero-length blob, which
// SQLite stores as a value distinct from NULL.
void emptyBlob(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_zeroblob(ctx, 0); }
void emptyClob(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
}

// Progress handler installed at attach, polled every 1000 virtual-machine steps; a nonzero return
// makes SQLite abandon the running statement, so setting breakRequested (OCIBreak) stops a long
// call.
int breakPoll(void* conn) { return static_cast<Conn*>(conn)->breakRequested ? 1 : 0; }

int execSimple(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace

sword connFor(OCISvcCtx* svc, OCIError* err, ConnPtr* out) {
  if (svc == nullptr || svc->server == nullptr) return fail(err, kOraNotConnected);
  ConnPtr c = svc->server->current();
  if (!c) return fail(err, kOraNotConnected);
  // The session holds its connection weakly; after a detach and a new attach, lock() no longer
  // equals the current connection, so an old session is refused as not logged on.
  if (svc->session == nullptr || !svc->session->loggedOn || svc->session->conn.lock() != c)
    return fail(err, kOraNotLoggedOn);
  *out = c;
  return OCI_SUCCESS;
}

sword checkSqliteFile(Conn& c, OCIError* err) {
  if (c.db == nullptr) return fail(err, kOraNotConnected);
  int moved = 0;
  // If the file control itself fails, the file is treated as still in place.
  if (sqlite3_file_control(c.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
    return fail(err, kOraFileGone, "the database file was deleted or moved while open: " + c.path);
  return OCI_SUCCESS;
}

sword failSqliteLogon(Conn& c, OCIError* err) {
  if (c.db != nullptr) {
    // Extended result codes are on, so the low byte gives the primary code: SQLITE_IOERR_READ
    // (266) & 0xff is 10, SQLITE_IOERR.
    switch (sqlite3_errcode(c.db) & 0xff) {
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
      case SQLITE_IOERR:
      case SQLITE_CANTOPEN:
        return fail(err, kOraConnectIdentifier, std::string(sqlite3_errmsg(c.db)) + ": " + c.path);
      default:
        break;
    }
  }
  return fail(err, kOraLogonDenied);
}

sword beginImplicit(Conn& c, OCIError* err) {
  if (c.db == nullptr) return fail(err, kOraNotConnected);
  // Nonzero autocommit means no transaction is open; inside one, this returns at once without
  // checking the file again.
  if (!sqlite3_get_autocommit(c.db)) return OCI_SUCCESS;
  if (checkSqliteFile(c, err) != OCI_SUCCESS) return OCI_ERROR;
  // Without an open query's old snapshot, BEGIN IMMEDIATE waits (busy
  // timeout) only while another connection really holds the write lock.
  holdOpenQueries(c, nullptr);
  // IMMEDIATE takes the write lock now, so a conflicting writer is met here rather than at the
  // first change.
  int rc = execSimple(c.db, "BEGIN IMMEDIATE");
  return rc == SQLITE_OK ? OCI_SUCCESS : failSqlite(err, c.db, rc);
}

sword endTransaction(Conn& c, OCIError* err, bool commit) {
  if (!c.isOpen()) return fail(err, kOraNotConnected);
  return c.backend->endTransaction(err, commit);
}

bool checkSqliteAccount(Conn& c, const std::string& user, const std::string& password) {
  return checkAccount(c.db, user, password);
}

sword endSqliteTransaction(Conn& c, OCIError* err, bool commit) {
  if (c.db == nullptr) return fail(err, kOraNotConnected);
  // Without an open transaction there is nothing to end, and both commit and rollback succeed.
  if (sqlite3_get_autocommit(c.db)) return OCI_SUCCESS;
  // Only a commit is refused for a moved file; a rollback still discards the work.
  if (commit && checkSqliteFile(c, err) != OCI_SUCCESS) return OCI_ERROR;
  // A rollback would abort queries still reading; they keep their rows.
  holdOpenQueries(c, nullptr);
  int rc = execSimple(c.db, commit ? "COMMIT" : "ROLLBACK");
  return rc == SQLITE_OK ? OCI_SUCCESS : failSqlite(err, c.db, rc);
}

}  // namespace tw::oci

extern "C" {

sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const text* dblink, sb4 dblink_len, ub4) {
  try {
    OCIServer* srv = checked<OCIServer>(srvhp, OCI_HTYPE_SERVER);
    if (srv == nullptr) return OCI_INVALID_HANDLE;
    srv->fncode = kFnAttach;
    if (errhp) errhp->clear();
    // A second attach on the same server handle is refused; OCIServerDetach must come first.
    if (srv->current()) return fail(errhp, kOraAlreadyAttached);
    std::string path;
    if (dblink != nullptr && dblink_len > 0) path.assign((const char*)dblink, (size_t)dblink_len);
    // The attach outcome is kept on the handle so that OCISessionBegin, which finds no connection
    // after a failed attach, can report this reason instead of a bare not-connected error.
    srv->attachError = 0;
    srv->attachMessage.clear();
    auto failAttach = [&](int code, const std::string& detail) {
      srv->attachError = code;
      srv->attachMessage = detail;
      return fail(errhp, code, detail);
    };
    // An embedded NUL would make c_str() name a shorter, different file.
    if (path.empty() || path.find('\0') != std::string::npos)
      return failAttach(kOraConnectIdentifier, "no database file named");
    if (isPostgresName(path)) {
      // The server is reached at logon, when the user is known.
      auto conn = std::make_shared<Conn>();
      conn->path = path;
      conn->backend = postgresBackend(*conn, path);
      std::lock_guard<std::mutex> g(srv->mu);
      srv->conn = conn;
      return OCI_SUCCESS;
    }
    // Every use of the database is serialised by the connection's lock
    // (Conn::mu), so SQLite's own per-call mutex would only cost time.
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": " + path;
      sqlite3_close(db);
      return failAttach(kOraConnectIdentifier, why);
    }
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 10000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 10000);
    // SQLite reads the file only when first asked: a file that is not a
    // database, or a corrupted one, is refused here like an unreadable one.
    rc = execSimple(db, "SELECT count(*) FROM sqlite_master");
    // BUSY or LOCKED means another connection holds the file, which still proves it is a database,
    // so attach goes on.
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
      std::string why = std::string(sqlite3_errmsg(db)) + ": " + path;
      sqlite3_close(db);
      return failAttach(kOraConnectIdentifier, why);
    }
    execSimple(db, "PRAGMA foreign_keys=ON");
    execSimple(db, "PRAGMA journal_mode=WAL");
    sqlite3_create_function(db, "empty_blob", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            emptyBlob, nullptr, nullptr);
    sqlite3_create_function(db, "empty_clob", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            emptyClob, nullptr, nullptr);
    auto conn = std::make_shared<Conn>();
    conn->db = db;
    conn->path = path;
    conn->backend = sqliteBackend(*conn);
    // The handler gets the raw Conn pointer; it stays valid while srv->conn or a call's ConnPtr
    // keeps the shared object alive.
    sqlite3_progress_handler(db, 1000, breakPoll, conn.get());
    // The server lock covers only publishing the connection, so current() sees either no
    // connection or a fully set up one.
    std::lock_guard<std::mutex> g(srv->mu);
    srv->conn = conn;
    return OCI_SUCCESS;
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4) {
  try {
    OCIServer* srv = checked<OCIServer>(srvhp, OCI_HTYPE_SERVER);
    if (srv == nullptr) return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    ConnPtr c;
    {
      std::lock_guard<std::mutex> g(srv->mu);
      // Swapping under the server lock makes later current() calls see no connection before the
      // close begins.
      c.swap(srv->conn);
    }
    if (!c) return fail(errhp, kOraNotConnected);
    // CallLock waits for any call still running on the connection before it is closed.
    CallLock g(*c);
    c->close();  // an open transaction is rolled back by SQLite
    return OCI_SUCCESS;
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIServerVersion(dvoid* hndlp, OCIError* errhp, text* bufp, ub4 bufsz, ub1 hndltype) {
  auto* h = static_cast<HandleBase*>(hndlp);
  if (h == nullptr || h->magic != kMagic || h->htype != hndltype ||
      (hndltype != OCI_HTYPE_SVCCTX && hndltype != OCI_HTYPE_SERVER))
    return OCI_INVALID_HANDLE;
  if (errhp) errhp->clear();
  // A missing or zero-sized buffer succeeds with nothing written.
  if (bufp == nullptr || bufsz == 0) return OCI_SUCCESS;
  OCIServer* srv = hndltype == OCI_HTYPE_SERVER ? static_cast<OCIServer*>(h)
                                                : static_cast<OCISvcCtx*>(h)->server;
  ConnPtr c = srv ? srv->current() : nullptr;
  std::string v;
  if (c && c->db == nullptr && c->backend) {
    // A server back-end's version (SQLite's needs no lock and no connection).
    CallLock g(*c);
    v = c->backend->version();
  } else {
    v = std::string("Tarnwick OCI 8 layer over SQLite ") + sqlite3_libversion();
  }
  // Truncates to leave room for the terminator: with bufsz 8, seven characters are copied and
  // bufp[7] is 0.
  size_t n = v.size() < bufsz - 1 ? v.size() : bufsz - 1;
  memcpy(bufp, v.data(), n);
  bufp[n] = 0;
  return OCI_SUCCESS;
}

sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4) {
  try {
    OCISvcCtx* svc = checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    OCISession* ses = checked<OCISession>(usrhp, OCI_HTYPE_SESSION);
    if (svc == nullptr || ses == nullptr) return OCI_INVALID_HANDLE;
    ses->fncode = svc->fncode = kFnSession;
    if (errhp) errhp->clear();
    OCIServer* srv = svc->server;
    if (srv == nullptr) return fail(errhp, kOraNotConnected);
    ConnPtr c = srv->current();
    if (!c) {
      if (srv->attachError != 0) return fail(errhp, srv->attachError, srv->attachMessage);
      return fail(errhp, kOraNotConnected);
    }
    bool ok = false;
    // Only database credentials with a non-empty user are checked; any other case is refused as a
    // denied logon.
    if (credt == OCI_CRED_RDBMS && !ses->user.empty()) {
      CallLock g(*c);
      ok = c->isOpen() && c->backend->logon(ses->user, ses->password, errhp) == OCI_SUCCESS;
    }
    // The password is needed only for this check.
    if (!ses->password.empty()) memset(&ses->password[0], 0, ses->password.size());
    ses->password.clear();
    if (!ok) {
      // A back-end may have recorded why (a server that cannot be reached).
      if (errhp == nullptr || errhp->records.empty()) return fail(errhp, kOraLogonDenied);
      return OCI_ERROR;
    }
    ses->loggedOn = true;
    ses->conn = c;
    svc->session = ses;
    return OCI_SUCCESS;
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4) {
  try {
    OCISvcCtx* svc = checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    if (svc == nullptr) return OCI_INVALID_HANDLE;
    // Without an explicit session handle, the service context's current session is ended.
    OCISession* ses = usrhp ? checked<OCISession>(usrhp, OCI_HTYPE_SESSION) : svc->session;
    if (ses == nullptr) return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    if (!ses->loggedOn) return fail(errhp, kOraNotLoggedOn);
    ses->loggedOn = false;
    if (svc->session == ses) svc->session = nullptr;
    ConnPtr c = svc->server ? svc->server->current() : nullptr;
    // Rollback runs only if the session's connection is still the attached one; a session from an
    // earlier attach leaves nothing to roll back.
    if (c && ses->conn.lock() == c) {
      // Work left uncommitted at the end of a session is rolled back.
      CallLock g(*c);
      // A null error handle makes a failed rollback silent; the session ends successfully anyway.
      endTransaction(*c, nullptr, false);
    }
    return OCI_SUCCESS;
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  try {
    OCISvcCtx* svc = checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    if (svc == nullptr) return OCI_INVALID_HANDLE;
    svc->fncode = kFnCommit;
    if (errhp) errhp->clear();
    ConnPtr c;
    // connFor has already recorded the reason on errhp.
    if (connFor(svc, errhp, &c) != OCI_SUCCESS) return OCI_ERROR;
    CallLock g(*c);
    return endTransaction(*c, errhp, true);
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4) {
  try {
    OCISvcCtx* svc = checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX);
    if (svc == nullptr) return OCI_INVALID_HANDLE;
    svc->fncode = kFnRollback;
    if (errhp) errhp->clear();
    ConnPtr c;
    if (connFor(svc, errhp, &c) != OCI_SUCCESS) return OCI_ERROR;
    CallLock g(*c);
    return endTransaction(*c, errhp, false);
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIBreak(dvoid* hndlp, OCIError* errhp) {
  // Runs while another thread may be inside a call on the same connection,
  // so it takes no lock: it only raises the flag the running call polls.
  try {
    auto* h = static_cast<HandleBase*>(hndlp);
    if (h == nullptr || h->magic != kMagic) return OCI_INVALID_HANDLE;
    OCIServer* srv = nullptr;
    if (h->htype == OCI_HTYPE_SVCCTX)
      srv = static_cast<OCISvcCtx*>(h)->server;
    else if (h->htype == OCI_HTYPE_SERVER)
      srv = static_cast<OCIServer*>(h);
    else
      return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    ConnPtr c = srv ? srv->current() : nullptr;
    if (!c) return fail(errhp, kOraNotConnected);
    // Only a call in progress is broken; with none running this does nothing.
    if (c->running > 0) {
      c->breakRequested = true;
      // Server back-ends get their own break request; the SQLite back-end relies on breakPoll.
      if (c->backend) c->backend->requestBreak();
    }
    return OCI_SUCCESS;
  } catch (...) {
    return OCI_ERROR;
  }
}

}  // extern "C"
