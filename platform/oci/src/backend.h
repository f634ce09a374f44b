// The database a server handle is attached to. The OCI calls keep the
// handles, binds, defines, pieces and Oracle numbers; a back-end runs the
// statements and transactions on one database and hands rows back. SQLite
// (a file path) is the default; a "postgresql://" URI or a "pg:" prefix on
// the attach name selects a PostgreSQL server reached through libpq.
#ifndef TW_OCI_BACKEND_H
#define TW_OCI_BACKEND_H

#include <cstddef>
#include <memory>
#include <string>

#include "oci.h"

struct OCIStmt;
struct OCIError;

namespace tw::oci {

struct Conn;
struct LobState;

// One value of a result row, in a form no back-end owns. `p` and `n` hold
// the bytes of a Text, Number (NUL-terminated at p[n]) or Blob value; `i` an
// Integer, `d` a Double. A Number is an exact decimal in the text a NUMBER
// shows ("-12.5", "42": no exponent, no trailing zeros after the point), for
// a back-end whose numbers arrive as text: it goes to a text define as it
// is and is read like a text by the number defines. The bytes stay valid
// until the cursor moves to the next row or is asked for the same column
// again.
struct Cell {
  enum Kind { Null, Integer, Double, Number, Text, Blob } kind = Null;
  long long i = 0;
  double d = 0;
  const char* p = nullptr;
  size_t n = 0;
};

// Per-statement state a back-end keeps on a statement handle: its
// description and, once executed, its rows. The core's fetch loop pulls
// the rows through next() and cell() and fills the defines and pieces from
// them; a back-end never writes into a define. Freed when the statement is
// prepared again or freed; reset() at each execute.
class Cursor {
 public:
  enum Step { Row, End, Error };
  virtual ~Cursor() = default;
  // Ends the execution in progress. False when the cursor goes with it (it
  // held nothing worth keeping for the next execute).
  virtual bool reset() { return false; }
  // True when there are rows to hand out: the statement was executed, not
  // only described.
  virtual bool executed() const = 0;
  // Moves to the next row. `wanted` is how many rows the caller still
  // wants (a hint for back-ends that read in batches). On Error the cause
  // is recorded on `err`; End and Error both end the rows.
  virtual Step next(unsigned wanted, OCIError* err) = 0;
  // The value of visible column `col` (0-based) of the current row.
  virtual Cell cell(int col) = 0;
  // Ties a LOB locator fetched from column `col` of the current row to that
  // row (the state's conn, table and column, and rowid or rowVersion), so
  // that it can be written through; false when the row cannot be named,
  // and the locator then holds a read-only copy of the value.
  virtual bool tieLob(int col, LobState& state) = 0;
  // The caller wants no more rows (a fetch of zero rows).
  virtual void close() = 0;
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
