// One statement of the PostgreSQL back-end in one round trip: the BEGIN that
// opens a transaction, or the SAVEPOINT and RELEASE that let a failed
// statement undo only itself, go to the server together with the statement
// (libpq's pipeline mode), instead of one round trip each.
#ifndef TW_OCI_PGPIPELINE_H
#define TW_OCI_PGPIPELINE_H

#include <libpq-fe.h>

namespace tw::oci {

struct PgStatement {
  const char* sql;
  int n = 0;  // parameters
  const Oid* types = nullptr;
  const char* const* values = nullptr;
  const int* lengths = nullptr;
  const int* formats = nullptr;
  // A server-side prepared statement to run it as (parsed and planned once
  // per connection), made first when `prepare` is set; none when null.
  const char* name = nullptr;
  bool prepare = false;
  bool* made = nullptr;  // set to whether the prepare succeeded
  // A command that follows the statement in the same round trip (a first
  // FETCH from the cursor the statement declares); its result goes to
  // *thenResult when both succeed. A failure of either is the result.
  const char* then = nullptr;
  PGresult** thenResult = nullptr;
};

// How the statement is wrapped.
enum class PgGuard {
  None,       // as it is (no transaction, or a statement that needs none)
  Begin,      // opens the transaction: BEGIN, statement
  Savepoint,  // inside one: SAVEPOINT, statement, RELEASE SAVEPOINT
};

// Runs `st` wrapped as asked, and returns its result (the caller clears it),
// or the first failure of the wrapping or of the prepare, or null when the
// connection is lost.
// A failure undoes the statement only: a transaction it opened is rolled
// back, a savepoint is rolled back to and released (one more round trip,
// on failure only).
PGresult* pgRunGuarded(PGconn* pg, const PgStatement& st, PgGuard guard);

}  // namespace tw::oci

#endif
