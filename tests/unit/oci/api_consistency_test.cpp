// Read consistency between connections: every statement sees what was
// committed before it began, a query keeps the rows it began with while its
// own connection changes, commits or rolls back, and a writer waits only
// while another connection holds the write lock.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oci_fixture.h"

namespace {

// A second logged-on connection to the fixture's database.
struct Other {
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
};

class OciConsistencyTest : public OnBothBackends<OciTest> {
 protected:
  void SetUp() override {
    OnBothBackends<OciTest>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logOn();
    exec("CREATE TABLE t (n INTEGER)");
    for (int i = 1; i <= 3; i++) exec("INSERT INTO t VALUES (" + std::to_string(i) + ")");
    ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
    OCIHandleAlloc(env_, (dvoid**)&o_.err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env_, (dvoid**)&o_.srv, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env_, (dvoid**)&o_.svc, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env_, (dvoid**)&o_.ses, OCI_HTYPE_SESSION, 0, nullptr);
    ASSERT_EQ(OCIServerAttach(o_.srv, o_.err, (const text*)db_.c_str(), (sb4)db_.size(), 0),
              OCI_SUCCESS);
    OCIAttrSet(o_.svc, OCI_HTYPE_SVCCTX, o_.srv, 0, OCI_ATTR_SERVER, o_.err);
    OCIAttrSet(o_.ses, OCI_HTYPE_SESSION, (dvoid*)"scott", 5, OCI_ATTR_USERNAME, o_.err);
    OCIAttrSet(o_.ses, OCI_HTYPE_SESSION, (dvoid*)"tiger", 5, OCI_ATTR_PASSWORD, o_.err);
    ASSERT_EQ(OCISessionBegin(o_.svc, o_.err, o_.ses, OCI_CRED_RDBMS, 0), OCI_SUCCESS);
    OCIAttrSet(o_.svc, OCI_HTYPE_SVCCTX, o_.ses, 0, OCI_ATTR_SESSION, o_.err);
  }

  // Runs a statement on a connection; returns the execute status.
  sword runOn(OCISvcCtx* svc, OCIError* err, const std::string& sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
    OCIStmtPrepare(st, err, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, 0);
    sword rc = OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }
  // Opens "SELECT n FROM t" (rows in insertion order, read straight from the
  // table) on this fixture's connection with one integer define.
  void openCursor(OCIStmt** st, int* n) {
    const char* sql = "SELECT n FROM t";
    OCIHandleAlloc(env_, (dvoid**)st, OCI_HTYPE_STMT, 0, nullptr);
    ASSERT_EQ(OCIStmtPrepare(*st, err_, (const text*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc_, *st, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
    OCIDefine* d = nullptr;
    ASSERT_EQ(OCIDefineByPos(*st, &d, err_, 1, n, 4, SQLT_INT, nullptr, nullptr, nullptr, 0),
              OCI_SUCCESS);
  }
  // The rest of a cursor's rows, fetched one by one.
  std::vector<int> rest(OCIStmt* st, int* n) {
    std::vector<int> out;
    sword rc;
    while ((rc = OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, 0)) == OCI_SUCCESS) out.push_back(*n);
    EXPECT_EQ(rc, OCI_NO_DATA) << errText();
    return out;
  }
  long count() {
    OCIStmt* st = nullptr;
    int n = -1;
    const char* sql = "SELECT count(*) FROM t";
    OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
    OCIStmtPrepare(st, err_, (const text*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, 0);
    OCIDefine* d = nullptr;
    OCIDefineByPos(st, &d, err_, 1, &n, 4, SQLT_INT, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(OCIStmtExecute(svc_, st, err_, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << errText();
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return n;
  }

  Other o_;
};

INSTANTIATE_BOTH(OciConsistencyTest);

TEST_P(OciConsistencyTest, OpenQueryDoesNotHideOrBlockOtherConnectionsCommits) {
  OCIStmt* cur = nullptr;
  int n = 0;
  openCursor(&cur, &n);
  ASSERT_EQ(OCIStmtFetch(cur, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_EQ(n, 1);
  // Another connection commits while the query is open.
  ASSERT_EQ(runOn(o_.svc, o_.err, "INSERT INTO t VALUES (4)"), OCI_SUCCESS);
  ASSERT_EQ(OCITransCommit(o_.svc, o_.err, 0), OCI_SUCCESS);
  // A new statement here sees that row, and a write here does not fail.
  EXPECT_EQ(count(), 4);
  EXPECT_EQ(runOn(svc_, err_, "INSERT INTO t VALUES (5)"), OCI_SUCCESS) << errText();
  ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  EXPECT_EQ(countRows("t"), 5);
  // The open query goes on with the rows there were when it began.
  EXPECT_EQ(rest(cur, &n), (std::vector<int>{2, 3}));
  OCIHandleFree(cur, OCI_HTYPE_STMT);
}

TEST_P(OciConsistencyTest, QueryKeepsItsRowsWhileItsOwnConnectionChangesThem) {
  struct Step {
    const char* what;
    const char* sql;  // run on the cursor's connection after its first row
    bool commit, rollback;
  } steps[] = {
      {"delete", "DELETE FROM t", false, false},
      {"delete and commit", "DELETE FROM t WHERE n > 1", true, false},
      {"insert and roll back", "INSERT INTO t VALUES (9)", false, true},
      {"update and roll back", "UPDATE t SET n = n + 10", false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    OCIStmt* cur = nullptr;
    int n = 0;
    openCursor(&cur, &n);
    ASSERT_EQ(OCIStmtFetch(cur, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
    ASSERT_EQ(runOn(svc_, err_, s.sql), OCI_SUCCESS) << errText();
    if (s.commit) {
      ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
    }
    if (s.rollback) {
      ASSERT_EQ(OCITransRollback(svc_, err_, 0), OCI_SUCCESS);
    }
    EXPECT_EQ(rest(cur, &n), (std::vector<int>{2, 3}));
    OCIHandleFree(cur, OCI_HTYPE_STMT);
    // Put the table back for the next step.
    runOn(svc_, err_, "DELETE FROM t");
    for (int i = 1; i <= 3; i++)
      runOn(svc_, err_, "INSERT INTO t VALUES (" + std::to_string(i) + ")");
    ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  }
}

TEST_P(OciConsistencyTest, TwoOpenQueriesOnOneConnectionInterleave) {
  OCIStmt* a = nullptr;
  OCIStmt* b = nullptr;
  int na = 0, nb = 0;
  openCursor(&a, &na);
  ASSERT_EQ(OCIStmtFetch(a, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  ASSERT_EQ(runOn(o_.svc, o_.err, "INSERT INTO t VALUES (4)"), OCI_SUCCESS);
  ASSERT_EQ(OCITransCommit(o_.svc, o_.err, 0), OCI_SUCCESS);
  openCursor(&b, &nb);  // begins after the commit: sees four rows
  std::vector<int> ga{na}, gb;
  sword ra = OCI_SUCCESS, rb = OCI_SUCCESS;
  while (ra == OCI_SUCCESS || rb == OCI_SUCCESS) {
    if (rb == OCI_SUCCESS && (rb = OCIStmtFetch(b, err_, 1, OCI_FETCH_NEXT, 0)) == OCI_SUCCESS)
      gb.push_back(nb);
    if (ra == OCI_SUCCESS && (ra = OCIStmtFetch(a, err_, 1, OCI_FETCH_NEXT, 0)) == OCI_SUCCESS)
      ga.push_back(na);
  }
  EXPECT_EQ(ra, OCI_NO_DATA);
  EXPECT_EQ(rb, OCI_NO_DATA);
  EXPECT_EQ(ga, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gb, (std::vector<int>{1, 2, 3, 4}));
  OCIHandleFree(a, OCI_HTYPE_STMT);
  OCIHandleFree(b, OCI_HTYPE_STMT);
}

TEST_P(OciConsistencyTest, WriterWaitsWhileAnotherConnectionHoldsTheWriteLock) {
  OCIStmt* cur = nullptr;
  int n = 0;
  openCursor(&cur, &n);
  ASSERT_EQ(OCIStmtFetch(cur, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  // The other connection's transaction is open, then commits a little later.
  ASSERT_EQ(runOn(o_.svc, o_.err, "INSERT INTO t VALUES (4)"), OCI_SUCCESS);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    OCITransCommit(o_.svc, o_.err, 0);
  });
  sword rc = runOn(svc_, err_, "INSERT INTO t VALUES (5)");
  later.join();
  EXPECT_EQ(rc, OCI_SUCCESS) << errText();
  ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  EXPECT_EQ(countRows("t"), 5);
  EXPECT_EQ(rest(cur, &n), (std::vector<int>{2, 3}));
  OCIHandleFree(cur, OCI_HTYPE_STMT);
}

// A row whose LONG columns are being fetched in pieces keeps them when
// another statement runs on the connection between two pieces.
TEST_P(OciConsistencyTest, PiecesOfARowSurviveAStatementBetweenThem) {
  exec("CREATE TABLE l (a LONG, b LONG)");
  exec("INSERT INTO l VALUES ('first-a', 'first-b')");
  exec("INSERT INTO l VALUES ('second-a', NULL)");
  ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  OCIStmt* st = nullptr;
  const char* sql = "SELECT a, b FROM l";
  OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
  ASSERT_EQ(OCIStmtPrepare(st, err_, (const text*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, 0),
            OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  sb2 ind[2];
  OCIDefine* d = nullptr;
  for (ub4 c = 1; c <= 2; c++)
    ASSERT_EQ(OCIDefineByPos(st, &d, err_, c, nullptr, 1000, SQLT_LNG, &ind[c - 1], nullptr,
                             nullptr, OCI_DYNAMIC_FETCH),
              OCI_SUCCESS);
  std::vector<std::string> got;
  for (int row = 0; row < 2; row++) {
    ASSERT_EQ(OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, 0), OCI_NEED_DATA) << errText();
    sword rc = OCI_NEED_DATA;
    while (rc == OCI_NEED_DATA) {
      // Another statement, and another connection's commit, between pieces.
      ASSERT_EQ(runOn(svc_, err_, "UPDATE l SET a = 'changed', b = 'changed'"), OCI_SUCCESS);
      ASSERT_EQ(runOn(o_.svc, o_.err, "SELECT count(*) FROM l"), OCI_SUCCESS);
      dvoid* h = nullptr;
      ub4 type = 0, iter = 0, idx = 0;
      ub1 inout = 0, code = 0;
      ASSERT_EQ(OCIStmtGetPieceInfo(st, err_, &h, &type, &inout, &iter, &idx, &code), OCI_SUCCESS);
      char buf[4];  // several pieces per value
      ub4 alen = sizeof buf;
      sb2 pind = 0;
      ASSERT_EQ(OCIStmtSetPieceInfo(h, OCI_HTYPE_DEFINE, err_, buf, &alen, code, &pind, nullptr),
                OCI_SUCCESS);
      rc = OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, 0);
      if (code == OCI_ONE_PIECE) got.emplace_back(pind == -1 ? "<null>" : "");
      got.back().append(buf, alen);
    }
    ASSERT_EQ(rc, OCI_SUCCESS) << errText();
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first-a", "first-b", "second-a", "<null>"}));
  EXPECT_EQ(OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
  EXPECT_EQ(OCITransRollback(svc_, err_, 0), OCI_SUCCESS);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

}  // namespace
