// Concurrency: a running statement interrupted by OCIBreak from another
// thread, and separate connections used from separate threads at once.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oci_fixture.h"

namespace {

struct Connection {
  OCIEnv* env = nullptr;
  // True only when open created the environment itself. Close then frees just the environment,
  // which in OCI takes its child handles with it. Otherwise close frees the four child handles one
  // by one and leaves the shared environment to the fixture.
  bool ownEnv = false;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;

  bool open(OCIEnv* shared, const std::string& db) {
    if (shared) {
      env = shared;
    } else {
      ownEnv = true;
      if (OCIEnvInit(&env, OCI_THREADED, 0, nullptr) != OCI_SUCCESS) return false;
    }
    OCIHandleAlloc(env, (dvoid**)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&srv, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&ses, OCI_HTYPE_SESSION, 0, nullptr);
    // Only the attach, the session begin and the final session attribute are checked. The handle
    // allocations and the other attribute sets are assumed to succeed.
    if (OCIServerAttach(srv, err, (const text*)db.c_str(), (sb4)db.size(), 0) != OCI_SUCCESS)
      return false;
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (dvoid*)"scott", 5, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (dvoid*)"tiger", 5, OCI_ATTR_PASSWORD, err);
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, 0) != OCI_SUCCESS) return false;
    // The begun session must be set on the service context, or statements run through svc have no
    // session.
    return OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err) == OCI_SUCCESS;
  }
  void close() {
    // The session is ended before the server is detached, the reverse of the order in open.
    OCISessionEnd(svc, err, ses, 0);
    OCIServerDetach(srv, err, 0);
    if (ownEnv) {
      OCIHandleFree(env, OCI_HTYPE_ENV);
    } else {
      // Freed child first: session, service context, server, then the error handle.
      for (auto [h, t] : {std::pair<dvoid*, ub4>{ses, OCI_HTYPE_SESSION},
                          {svc, OCI_HTYPE_SVCCTX},
                          {srv, OCI_HTYPE_SERVER},
                          {err, OCI_HTYPE_ERROR}})
        OCIHandleFree(h, t);
    }
  }
  // Prepares and executes in one call. Pass iters as 1 for DML, and as 0 for a query so that no
  // row is fetched yet. With keep, the statement goes to the caller, who must free it; otherwise
  // it is freed here. Only the execute's return code is reported.
  sword run(const std::string& sql, ub4 iters, ub4 mode, OCIStmt** keep = nullptr) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
    OCIStmtPrepare(st, err, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, 0);
    sword rc = OCIStmtExecute(svc, st, err, iters, 0, nullptr, nullptr, mode);
    if (keep)
      *keep = st;
    else
      OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }
  // c starts at 0, so 0 comes back if OCIErrorGet writes no number.
  sb4 code() {
    sb4 c = 0;
    OCIErrorGet(err, 1, nullptr, &c, nullptr, 0, OCI_HTYPE_ERROR);
    return c;
  }
};

class OciThreadTest : public OnBothBackends<OciTest> {
 protected:
  // An empty list: nothing in these tests is declared to behave differently between the back-ends.
  std::vector<Difference> differences() const override { return {}; }
};

INSTANTIATE_BOTH(OciThreadTest);

TEST_P(OciThreadTest, BreakFromAnotherThreadCancelsTheRunningStatement) {
  logOn();
  std::atomic<bool> finished{false};
  // The breaker has its own error handle, so its calls leave untouched the error the statement
  // reports on err_.
  OCIError* breakErr = nullptr;
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&breakErr, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  std::thread breaker([&] {
    // A break is sent every 50 ms until the statement returns, so at least one lands while it
    // runs. Breaks sent after it ends reach an idle connection.
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      OCIBreak(svc_, breakErr);
    }
  });
  // Counting to 2e8 takes many seconds unless it is interrupted.
  sword rc =
      run("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 200000000)"
          " SELECT count(*) FROM r");
  // Must be set before join, or the breaker loops forever.
  finished = true;
  breaker.join();
  EXPECT_EQ(rc, OCI_ERROR);
  // 1013 is the user-cancel number; the PostgreSQL back-end maps SQLSTATE 57014 to it.
  EXPECT_EQ(errCode(), 1013);
  // The server's own message follows ours in parentheses; SQLite adds none.
  const std::string cancelled = "ORA-01013: user requested cancel of current operation";
  EXPECT_EQ(errText(), backend_ == Backend::Sqlite
                           ? cancelled
                           : cancelled + " (canceling statement due to user request)");
  // The connection stays usable.
  exec("CREATE TABLE after_break (a INTEGER)");
}

TEST_P(OciThreadTest, BreakWithNothingRunningLeavesOpenCursorsAlone) {
  logOn();
  exec("CREATE TABLE idle (a INTEGER)");
  exec("INSERT INTO idle VALUES (1)");
  exec("INSERT INTO idle VALUES (2)");
  OCIStmt* st = nullptr;
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  const char* sql = "SELECT a FROM idle ORDER BY a";
  ASSERT_EQ(OCIStmtPrepare(st, err_, (const text*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, 0),
            OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  int a = 0;
  sb2 ind;
  OCIDefine* d = nullptr;
  // Each fetched row's value arrives in a as a 4-byte integer.
  OCIDefineByPos(st, &d, err_, 1, &a, 4, SQLT_INT, &ind, nullptr, nullptr, 0);
  // ORDER BY makes this first fetch read 1, so the next one must read 2.
  ASSERT_EQ(OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  // The cursor is open but idle: the break finds nothing to cancel.
  ASSERT_EQ(OCIBreak(svc_, err_), OCI_SUCCESS);
  EXPECT_EQ(OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << errText();
  EXPECT_EQ(a, 2);
  exec("INSERT INTO idle VALUES (3)");
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_P(OciThreadTest, SeparateConnectionsWorkFromSeparateThreadsAtOnce) {
  logOn();
  exec("CREATE TABLE shared (who INTEGER, n INTEGER)");
  constexpr int kThreads = 4, kRows = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; t++) {
    // t is copied because the loop variable changes; everything else is shared by reference.
    threads.emplace_back([&, t] {
      Connection c;
      // Half share the fixture's environment, half have their own.
      if (!c.open(t % 2 ? env_ : nullptr, db_)) {
        // failures is atomic because every thread adds to it. Returning here skips close, as
        // nothing opened successfully needs closing.
        failures++;
        return;
      }
      for (int i = 0; i < kRows; i++) {
        std::string sql =
            "INSERT INTO shared VALUES (" + std::to_string(t) + ", " + std::to_string(i) + ")";
        // Committed per row, so the fixture's connection can count every row once all threads
        // finish.
        if (c.run(sql, 1, OCI_COMMIT_ON_SUCCESS) != OCI_SUCCESS) failures++;
        OCIStmt* st = nullptr;
        if (c.run("SELECT count(*) FROM shared WHERE who = " + std::to_string(t), 0, 0, &st) !=
            OCI_SUCCESS) {
          failures++;
        } else {
          int n = -1;
          sb2 ind;
          OCIDefine* d = nullptr;
          OCIDefineByPos(st, &d, c.err, 1, &n, 4, SQLT_INT, &ind, nullptr, nullptr, 0);
          // After the i-th insert the thread's own count must be exactly i + 1. The filter on who
          // keeps other threads' rows out.
          if (OCIStmtFetch(st, c.err, 1, OCI_FETCH_NEXT, 0) != OCI_SUCCESS || n != i + 1)
            failures++;
        }
        // run hands back the statement through keep even when execute fails, so freeing it here
        // covers both paths.
        if (st) OCIHandleFree(st, OCI_HTYPE_STMT);
      }
      c.close();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads times 25 rows gives 100.
  EXPECT_EQ(countRows("shared"), kThreads * kRows);
}

}  // namespace

// Statements of one connection freed on one thread while another thread
// prepares, runs and fetches on the same connection (as a garbage
// collector's finalizer thread frees cursors an application thread no longer
// holds): every use of the database is serialised by the connection.
TEST_P(OciThreadTest, StatementsFreedWhileTheConnectionIsInUseOnAnotherThread) {
  logOn();
  exec("CREATE TABLE busy (a INTEGER, b VARCHAR2(20))");
  for (int i = 0; i < 50; i++)
    exec("INSERT INTO busy VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
  exec("COMMIT");
  constexpr int kRounds = 3000;
  std::atomic<int> failures{0};
  // Each worker has its own error handle but shares svc_ with the other worker.
  auto worker = [&](int who) {
    OCIError* e = nullptr;
    OCIHandleAlloc(env_, (dvoid**)&e, OCI_HTYPE_ERROR, 0, nullptr);
    for (int i = 0; i < kRounds; i++) {
      OCIStmt* st = nullptr;
      OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
      // The threshold stays in 0..39, so at least 10 rows match. For example, i = 45 and who = 1
      // give 46 % 40 = 6. The fetched first row must then be a = 6 with b "row 6", so the check
      // relies on rows coming back in insertion order.
      std::string sql = "SELECT a, b FROM busy WHERE a >= " + std::to_string((i + who) % 40);
      int a = -1;
      // 20 characters plus the terminator that SQLT_STR writes.
      char b[21];
      sb2 ind[2];
      OCIDefine* d = nullptr;
      // The || chain stops at the first failing step, so a round adds at most one failure.
      if (OCIStmtPrepare(st, e, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, 0) !=
              OCI_SUCCESS ||
          OCIStmtExecute(svc_, st, e, 0, 0, nullptr, nullptr, 0) != OCI_SUCCESS ||
          OCIDefineByPos(st, &d, e, 1, &a, 4, SQLT_INT, &ind[0], nullptr, nullptr, 0) !=
              OCI_SUCCESS ||
          OCIDefineByPos(st, &d, e, 2, b, sizeof b, SQLT_STR, &ind[1], nullptr, nullptr, 0) !=
              OCI_SUCCESS ||
          OCIStmtFetch(st, e, 1, OCI_FETCH_NEXT, 0) != OCI_SUCCESS || a != (i + who) % 40 ||
          std::string(b) != "row " + std::to_string(a))
        failures++;
      // Freed with its rows unread: the query is still open on the database.
      OCIHandleFree(st, OCI_HTYPE_STMT);
    }
    OCIHandleFree(e, OCI_HTYPE_ERROR);
  };
  // Two threads run the same rounds at once: this one and the test's own thread.
  std::thread other(worker, 1);
  worker(0);
  other.join();
  EXPECT_EQ(failures.load(), 0);
  // The workers only read, so the table still holds the 50 inserted rows.
  EXPECT_EQ(countRows("busy"), 50);
}
