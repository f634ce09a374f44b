// Statements in one round trip through libpq's pipeline mode (see
// pgpipeline.h).
#include "pgpipeline.h"

namespace tw::oci {
namespace {

bool succeeded(const PGresult* r) {
  ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

void undo(PGconn* pg, PgGuard guard) {
  PGresult* r = PQexec(pg, guard == PgGuard::Begin
                               ? "ROLLBACK"
                               : "ROLLBACK TO SAVEPOINT tw_stmt; RELEASE SAVEPOINT tw_stmt");
  PQclear(r);
}

}  // namespace

PGresult* pgRunGuarded(PGconn* pg, const PgStatement& st, PgGuard guard) {
  bool prepared = st.name != nullptr;
  if (st.thenResult) *st.thenResult = nullptr;
  if (guard == PgGuard::None && !(prepared && st.prepare) && st.then == nullptr) {
    return prepared
               ? PQexecPrepared(pg, st.name, st.n, st.values, st.lengths, st.formats, 0)
               : PQexecParams(pg, st.sql, st.n, st.types, st.values, st.lengths, st.formats, 0);
  }
  if (PQenterPipelineMode(pg) != 1) return nullptr;
  // Everything goes out at the sync, in one write; the results come back
  // in the order sent. `main` is the caller's statement.
  bool sent = true;
  int queries = 0;
  auto command = [&](const char* sql) {
    sent = sent && PQsendQueryParams(pg, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    queries++;
  };
  if (guard == PgGuard::Begin) command("BEGIN");
  if (guard == PgGuard::Savepoint) command("SAVEPOINT tw_stmt");
  if (prepared && st.prepare) {
    sent = sent && PQsendPrepare(pg, st.name, st.sql, st.n, st.types) == 1;
    queries++;
  }
  int main = queries++;
  sent = sent &&
         (prepared ? PQsendQueryPrepared(pg, st.name, st.n, st.values, st.lengths, st.formats, 0)
                   : PQsendQueryParams(pg, st.sql, st.n, st.types, st.values, st.lengths,
                                       st.formats, 0)) == 1;
  int then = -1;
  if (st.then != nullptr) {
    then = queries;
    command(st.then);
  }
  if (guard == PgGuard::Savepoint) command("RELEASE SAVEPOINT tw_stmt");
  sent = sent && PQpipelineSync(pg) == 1;
  PGresult* result = nullptr;
  PGresult* thenResult = nullptr;
  PGresult* otherFailure = nullptr;  // of BEGIN, SAVEPOINT, the prepare or RELEASE
  bool lost = !sent;
  int prepare = prepared && st.prepare ? main - 1 : -1;
  if (st.made) *st.made = false;
  for (int q = 0; q < queries && !lost; q++) {
    bool any = false;
    while (PGresult* r = PQgetResult(pg)) {
      any = true;
      if (q == prepare && st.made) *st.made = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (q == main && result == nullptr) {
        result = r;
      } else if (q == then && thenResult == nullptr &&
                 PQresultStatus(r) != PGRES_PIPELINE_ABORTED) {
        thenResult = r;
      } else if (otherFailure == nullptr && PQresultStatus(r) == PGRES_FATAL_ERROR) {
        otherFailure = r;
      } else {
        PQclear(r);
      }
    }
    if (!any && PQstatus(pg) == CONNECTION_BAD) lost = true;
  }
  // The end of the pipeline. Anything else (which the protocol does not
  // send) counts as a lost connection rather than a wait without end.
  if (!lost) {
    PGresult* r = PQgetResult(pg);
    lost = r == nullptr || PQresultStatus(r) != PGRES_PIPELINE_SYNC;
    PQclear(r);
  }
  if (lost) {
    PQclear(result);
    PQclear(thenResult);
    PQclear(otherFailure);
    return nullptr;
  }
  PQexitPipelineMode(pg);
  if (otherFailure != nullptr) {
    // A statement kept from running (PGRES_PIPELINE_ABORTED), or one whose
    // RELEASE failed, is reported by that failure and undone.
    PQclear(result);
    result = otherFailure;
  }
  if (thenResult != nullptr && succeeded(result) && !succeeded(thenResult)) {
    PQclear(result);
    result = thenResult;  // the follow-up failed: that is the failure
    thenResult = nullptr;
  }
  if (guard != PgGuard::None && !succeeded(result)) undo(pg, guard);
  if (succeeded(result) && st.thenResult != nullptr)
    *st.thenResult = thenResult;
  else
    PQclear(thenResult);
  return result;
}

}  // namespace tw::oci
