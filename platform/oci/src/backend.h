// The database a server handle is attached to. The OCI calls keep the
// handles, binds, defines, pieces and Oracle numbers; a back-end runs the
// statements and transactions on one database and hands rows back. SQLite
// (a file path) is the default; a "postgresql://" URI or a "pg:" prefix on
// the attach name selects a PostgreSQL server reached through libpq.
#ifndef TW_OCI_BACKEND_H
#define TW_OCI_BACKEND_H

#include <memory>
#include <string>

#include "oci.h"

struct OCIStmt;
struct OCIError;

namespace tw::oci {

struct Conn;
struct LobState;

// Per-statement state a back-end keeps on a statement handle (its result
// rows and description). Freed when the statement is prepared again,
// re-executed or freed.
class Cursor {
 public:
  virtual ~Cursor() = default;
};

// Calls are made with the connection's lock held (CallLock), except
// requestBreak, which comes from any thread while a call may be running.
class Backend {
 public:
  virtual ~Backend() = default;
  // Attached and not yet detached.
  virtual bool isOpen() const = 0;
  virtual std::string version() const = 0;
  // Checks the credentials (and, for a server, opens the session). The
  // caller wipes its copy of the password afterwards.
  virtual sword logon(const std::string& user, const std::string& password, OCIError* err) = 0;
  // Commits or rolls back the open transaction, if any.
  virtual sword endTransaction(OCIError* err, bool commit) = 0;
  // Asks the call in progress to stop with ORA-01013.
  virtual void requestBreak() = 0;
  // The statement is prepared, reset, and belongs to this connection.
  virtual sword execute(OCIStmt* s, ub4 iters, ub4 rowoff, ub4 mode, OCIError* err) = 0;
  virtual sword fetch(OCIStmt* s, ub4 nrows, OCIError* err) = 0;
  // Makes s->params available (describing the query if need be), or fails.
  virtual sword describe(OCIStmt* s, OCIError* err) = 0;
  // Writes `value` to the row behind a LOB this back-end fetched (one with
  // a rowVersion), or fails when that row version is no longer there.
  virtual sword writeLob(LobState& s, const std::string& value, OCIError* err) = 0;
  virtual void close() = 0;
};

std::unique_ptr<Backend> sqliteBackend(Conn& c);

// True for an attach name that selects the PostgreSQL back-end.
bool isPostgresName(const std::string& name);
// A back-end for `name` that connects at logon (libpq needs the user).
std::unique_ptr<Backend> postgresBackend(Conn& c, const std::string& name);

}  // namespace tw::oci

#endif
