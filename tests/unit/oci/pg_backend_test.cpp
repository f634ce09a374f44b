// The OCI layer over PostgreSQL, against a throw-away cluster this test
// creates (initdb on a loopback port in a temporary directory, as an
// unprivileged user when run as root) and removes afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "oci.h"
#include "pg_cluster.h"

namespace {

std::string g_url;       // postgresql://127.0.0.1:<port>/postgres
std::string g_password;  // made up for this run
const char* const kUser = PgCluster::kUser;
std::string g_trace;  // the layer's trace file (TW_OCI_TRACE)

class Cluster : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(cluster_.start(&why)) << why;
    g_url = cluster_.url();
    g_password = cluster_.password();
  }
  void TearDown() override { cluster_.stop(); }

 private:
  PgCluster cluster_;
};

// One environment with a logged-on session on the cluster.
struct Session {
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
  Session() {
    OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&srv, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&ses, OCI_HTYPE_SESSION, 0, nullptr);
  }
  ~Session() { OCIHandleFree(env, OCI_HTYPE_ENV); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sword logon(const std::string& url, const std::string& user, const std::string& password) {
    OCIServerAttach(srv, err, (const text*)url.c_str(), (sb4)url.size(), OCI_DEFAULT);
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (dvoid*)user.c_str(), (ub4)user.size(), OCI_ATTR_USERNAME,
               err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (dvoid*)password.c_str(), (ub4)password.size(),
               OCI_ATTR_PASSWORD, err);
    sword st = OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (st == OCI_SUCCESS) OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
    return st;
  }
  sb4 code() {
    sb4 c = 0;
    text buf[512];
    OCIErrorGet(err, 1, nullptr, &c, buf, sizeof buf, OCI_HTYPE_ERROR);
    return c;
  }
  std::string message() {
    sb4 c = 0;
    text buf[512] = {0};
    OCIErrorGet(err, 1, nullptr, &c, buf, sizeof buf, OCI_HTYPE_ERROR);
    return (const char*)buf;
  }
  OCIStmt* prepare(const std::string& sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
    EXPECT_EQ(OCIStmtPrepare(st, err, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                             OCI_DEFAULT),
              OCI_SUCCESS);
    return st;
  }
  // Runs a statement without binds; returns the execute's status.
  sword run(const std::string& sql) {
    OCIStmt* st = prepare(sql);
    ub2 type = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, err);
    sword rc = OCIStmtExecute(svc, st, err, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr,
                              OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }
  // The single integer a query returns (-1 on failure).
  long scalar(const std::string& sql) {
    OCIStmt* st = prepare(sql);
    long v = -1;
    sb2 ind = 0;
    OCIDefineByPos(st, nullptr, err, 1, &v, sizeof v, SQLT_INT, &ind, nullptr, nullptr,
                   OCI_DEFAULT);
    if (OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) v = -1;
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return v;
  }
};

// Runs a query with text binds (":1", ":2", ...) and returns its first
// column's first row as text, or sets *rc to the failing status.
std::string textOf(Session& s, const std::string& sql, const std::vector<std::string>& binds,
                   sword* rc, ub2* rcode = nullptr) {
  OCIStmt* st = s.prepare(sql);
  for (size_t k = 0; k < binds.size(); k++)
    OCIBindByPos(st, nullptr, s.err, (ub4)(k + 1), (dvoid*)binds[k].c_str(),
                 (sb4)binds[k].size() + 1, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr,
                 OCI_DEFAULT);
  char out[129] = {0};  // the bridge's NUMBER text define
  sb2 ind = 0;
  ub2 code = 0;
  OCIDefineByPos(st, nullptr, s.err, 1, out, sizeof out, SQLT_STR, &ind, nullptr, &code,
                 OCI_DEFAULT);
  *rc = OCIStmtExecute(s.svc, st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  if (rcode) *rcode = code;
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return ind == OCI_IND_NULL ? "<null>" : out;
}

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s.logon(g_url, kUser, g_password), OCI_SUCCESS) << s.message();
  }
  Session s;
};

TEST(PgLogon, RefusalsAreOra01017AndNeverShowThePassword) {
  struct Case {
    std::string user, password;
  } cases[] = {{kUser, "not-" + g_password}, {"nobody_here", g_password}, {kUser, ""}};
  // libpq's own fallback for a missing password must not log anyone on.
  setenv("PGPASSWORD", g_password.c_str(), 1);
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(s.logon(g_url, c.user, c.password), OCI_ERROR) << c.user;
    EXPECT_EQ(s.code(), 1017) << s.message();
    EXPECT_EQ(s.message().find(g_password), std::string::npos);
    // Without a session nothing runs.
    EXPECT_EQ(s.run("SELECT 1"), OCI_ERROR);
  }
  unsetenv("PGPASSWORD");
  Session ok;
  ASSERT_EQ(ok.logon("pg:" + g_url, kUser, g_password), OCI_SUCCESS) << ok.message();
  char version[128] = {0};
  ASSERT_EQ(OCIServerVersion(ok.srv, ok.err, (text*)version, sizeof version, OCI_HTYPE_SERVER),
            OCI_SUCCESS);
  EXPECT_NE(std::string(version).find("PostgreSQL 15"), std::string::npos) << version;
}

TEST_F(PgTest, OracleTypesBindsDescribeAndArrayFetch) {
  ASSERT_EQ(s.run("CREATE TABLE emp (id NUMBER(10) PRIMARY KEY, name VARCHAR2(20), "
                  "salary NUMBER(8,2), hired DATE, code CHAR(3))"),
            OCI_SUCCESS)
      << s.message();
  // Array insert of 25 rows, by position with ':name' and ':1' spellings;
  // every third name NULL through its indicator.
  const int n = 25;
  int ids[n];
  char names[n][20];
  ub2 lens[n];
  sb2 inds[n];
  double sal[n];
  for (int i = 0; i < n; i++) {
    ids[i] = i + 1;
    lens[i] = (ub2)snprintf(names[i], sizeof names[i], "name%d", i + 1);
    inds[i] = i % 3 == 0 ? OCI_IND_NULL : 0;
    sal[i] = 1000.25 + i;
  }
  OCIStmt* ins = s.prepare("INSERT INTO emp (id, name, salary, code) VALUES (:id, :2, :sal, 'ab')");
  OCIBindByPos(ins, nullptr, s.err, 1, ids, sizeof ids[0], SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(ins, nullptr, s.err, 2, names, sizeof names[0], SQLT_CHR, inds, lens, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(ins, nullptr, s.err, 3, sal, sizeof sal[0], SQLT_FLT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, ins, s.err, n, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  ub4 count = 0;
  OCIAttrGet(ins, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, s.err);
  EXPECT_EQ(count, (ub4)n);
  OCIHandleFree(ins, OCI_HTYPE_STMT);

  OCIStmt* q = s.prepare("SELECT id, name, salary, hired, code FROM emp WHERE id > ? ORDER BY id");
  int from = 0;
  OCIBindByPos(q, nullptr, s.err, 1, &from, sizeof from, SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY), OCI_SUCCESS)
      << s.message();
  ub4 cols = 0;
  OCIAttrGet(q, OCI_HTYPE_STMT, &cols, nullptr, OCI_ATTR_PARAM_COUNT, s.err);
  ASSERT_EQ(cols, 5u);
  struct Want {
    const char* name;
    ub2 type;
    ub2 size;
    sb2 precision;
    sb1 scale;
    ub1 isNull;
  } want[] = {{"ID", SQLT_NUM, 22, 10, 0, 0},
              {"NAME", SQLT_CHR, 20, 0, 0, 1},
              {"SALARY", SQLT_NUM, 22, 8, 2, 1},
              {"HIRED", SQLT_DAT, 7, 0, 0, 1},
              {"CODE", SQLT_AFC, 3, 0, 0, 1}};
  for (ub4 c = 1; c <= cols; c++) {
    OCIParam* p = nullptr;
    ASSERT_EQ(OCIParamGet(q, OCI_HTYPE_STMT, s.err, (dvoid**)&p, c), OCI_SUCCESS);
    ub2 type = 0, size = 0;
    sb2 prec = 0;
    sb1 scale = 0;
    text* name = nullptr;
    ub4 nameLen = 0;
    OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, s.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, s.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, s.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &nameLen, OCI_ATTR_NAME, s.err);
    ub1 isNull = 9;
    OCIAttrGet(p, OCI_DTYPE_PARAM, &isNull, nullptr, OCI_ATTR_IS_NULL, s.err);
    const Want& w = want[c - 1];
    EXPECT_EQ(isNull, w.isNull) << w.name;
    EXPECT_EQ(std::string((const char*)name, nameLen), w.name);
    EXPECT_EQ(type, w.type) << w.name;
    if (w.type != SQLT_NUM) {
      EXPECT_EQ(size, w.size) << w.name;
    }
    EXPECT_EQ(prec, w.precision) << w.name;
    EXPECT_EQ(scale, w.scale) << w.name;
  }

  const ub4 batch = 10;
  int id[batch];
  char name[batch][8];  // room for 7 bytes: "name10" fits, nothing longer
  sb2 nameInd[batch], hiredInd[batch];
  ub2 nameLen[batch], nameCode[batch], hiredCode[batch];
  double salary[batch];
  ub1 hired[batch][7];
  char code[batch][4];
  OCIDefineByPos(q, nullptr, s.err, 1, id, sizeof id[0], SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 2, name, sizeof name[0], SQLT_CHR, nameInd, nameLen, nameCode,
                 OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 3, salary, sizeof salary[0], SQLT_FLT, nullptr, nullptr,
                 nullptr, OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 4, hired, 7, SQLT_DAT, hiredInd, nullptr, hiredCode,
                 OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 5, code, sizeof code[0], SQLT_STR, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, batch, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  int seen = 0;
  sword rc = OCI_SUCCESS;
  for (;;) {
    ub4 got = 0;
    OCIAttrGet(q, OCI_HTYPE_STMT, &got, nullptr, OCI_ATTR_ROWS_FETCHED, s.err);
    for (ub4 r = 0; r < got; r++, seen++) {
      EXPECT_EQ(id[r], seen + 1);
      EXPECT_DOUBLE_EQ(salary[r], 1000.25 + seen);
      EXPECT_EQ(hiredInd[r], OCI_IND_NULL);
      EXPECT_EQ(hiredCode[r], 1405);
      EXPECT_STREQ(code[r], "ab ");  // CHAR(3) comes back blank-padded
      if (seen % 3 == 0) {
        EXPECT_EQ(nameInd[r], OCI_IND_NULL);
        EXPECT_EQ(nameCode[r], 1405);
      } else {
        EXPECT_EQ(nameInd[r], 0);
        EXPECT_EQ(std::string(name[r], nameLen[r]), "name" + std::to_string(seen + 1));
      }
    }
    if (rc == OCI_NO_DATA) break;
    rc = OCIStmtFetch(q, s.err, batch, OCI_FETCH_NEXT, OCI_DEFAULT);
    ASSERT_TRUE(rc == OCI_SUCCESS || rc == OCI_NO_DATA) << s.message();
  }
  EXPECT_EQ(seen, n);
  OCIHandleFree(q, OCI_HTYPE_STMT);
}

TEST_F(PgTest, ErrorsMapToOracleNumbersAndUndoOnlyTheirStatement) {
  ASSERT_EQ(s.run("CREATE TABLE t1 (id NUMBER PRIMARY KEY, v VARCHAR2(5) NOT NULL)"), OCI_SUCCESS)
      << s.message();
  ASSERT_EQ(s.run("INSERT INTO t1 VALUES (1, 'a')"), OCI_SUCCESS) << s.message();
  struct Case {
    const char* sql;
    sb4 code;
  } cases[] = {
      {"INSERT INTO t1 VALUES (1, 'b')", 1},
      {"SELECT * FROM no_such_table", 942},
      {"SELEKT 1", 900},
      {"SELECT nope FROM t1", 904},
      {"INSERT INTO t1 VALUES (2, NULL)", 1400},
      {"INSERT INTO t1 VALUES ('x', 'b')", 1722},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.run(c.sql), OCI_ERROR) << c.sql;
    EXPECT_EQ(s.code(), c.code) << c.sql << ": " << s.message();
  }
  // The transaction went on through the failures: the first row is still
  // there, and is committed now.
  ASSERT_EQ(s.run("INSERT INTO t1 VALUES (3, 'c')"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS) << s.message();
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM t1"), 2);
}

TEST_F(PgTest, ChangesAreSeenElsewhereOnlyAfterCommit) {
  ASSERT_EQ(s.run("CREATE TABLE t2 (id NUMBER(5))"), OCI_SUCCESS) << s.message();
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  ASSERT_EQ(s.run("INSERT INTO t2 VALUES (1)"), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM t2"), 0);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.scalar("SELECT count(*) FROM t2"), 0);
  ASSERT_EQ(s.run("INSERT INTO t2 VALUES (2)"), OCI_SUCCESS);
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS) << s.message();
  EXPECT_EQ(other.scalar("SELECT count(*) FROM t2"), 1);
  // A definition commits the work before it.
  ASSERT_EQ(s.run("INSERT INTO t2 VALUES (3)"), OCI_SUCCESS);
  ASSERT_EQ(s.run("CREATE TABLE t3 (x NUMBER)"), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM t2"), 2);
  // Work left open at the end of a session is rolled back.
  ASSERT_EQ(s.run("INSERT INTO t2 VALUES (4)"), OCI_SUCCESS);
  ASSERT_EQ(OCISessionEnd(s.svc, s.err, s.ses, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM t2"), 2);
}

TEST_F(PgTest, DatesRawAndLongValuesRoundTrip) {
  ASSERT_EQ(s.run("CREATE TABLE t4 (d DATE, r RAW(16), l LONG)"), OCI_SUCCESS) << s.message();
  ub1 date[7] = {120, 124, 2, 29, 14, 31, 60};  // 2024-02-29 13:30:59
  ub1 raw[5] = {0, 1, 0xfe, 0xff, 0x5c};
  std::string longText(100000, 'x');
  longText[54321] = 'y';
  OCIStmt* ins = s.prepare("INSERT INTO t4 VALUES (:1, :2, :3)");
  OCIBindByPos(ins, nullptr, s.err, 1, date, 7, SQLT_DAT, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  OCIBindByPos(ins, nullptr, s.err, 2, raw, sizeof raw, SQLT_BIN, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(ins, nullptr, s.err, 3, &longText[0], (sb4)longText.size(), SQLT_LNG, nullptr,
               nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, ins, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  OCIHandleFree(ins, OCI_HTYPE_STMT);

  // RAW and LONG RAW are told from BLOB (all bytea on the server).
  ASSERT_EQ(s.run("CREATE TABLE t4b (r RAW(8), lr LONG RAW, b BLOB)"), OCI_SUCCESS) << s.message();
  OCIStmt* dq = s.prepare("SELECT r, lr, b FROM t4b");
  ASSERT_EQ(OCIStmtExecute(s.svc, dq, s.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY),
            OCI_SUCCESS)
      << s.message();
  const ub2 types[] = {SQLT_BIN, SQLT_LBI, SQLT_BLOB};
  for (ub4 c = 1; c <= 3; c++) {
    OCIParam* p = nullptr;
    ub2 type = 0;
    ASSERT_EQ(OCIParamGet(dq, OCI_HTYPE_STMT, s.err, (dvoid**)&p, c), OCI_SUCCESS);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
    EXPECT_EQ(type, types[c - 1]) << c;
  }
  OCIHandleFree(dq, OCI_HTYPE_STMT);

  OCIStmt* q = s.prepare("SELECT d, r, l FROM t4");
  ub1 d[7] = {0};
  ub1 r[16] = {0};
  ub2 rlen = 0;
  OCIDefine* ld = nullptr;
  OCIDefineByPos(q, nullptr, s.err, 1, d, 7, SQLT_DAT, nullptr, nullptr, nullptr, OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 2, r, sizeof r, SQLT_BIN, nullptr, &rlen, nullptr, OCI_DEFAULT);
  OCIDefineByPos(q, &ld, s.err, 3, nullptr, 100000000, SQLT_LNG, nullptr, nullptr, nullptr,
                 OCI_DYNAMIC_FETCH);
  sword rc = OCIStmtExecute(s.svc, q, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  // The LONG column comes in pieces of 4096 bytes.
  std::string got;
  char piece[4096];
  while (rc == OCI_NEED_DATA) {
    dvoid* h = nullptr;
    ub4 type = 0, iter = 0, idx = 0;
    ub1 inout = 0, p = 0;
    ASSERT_EQ(OCIStmtGetPieceInfo(q, s.err, &h, &type, &inout, &iter, &idx, &p), OCI_SUCCESS);
    EXPECT_EQ(h, (dvoid*)ld);
    ub4 alen = sizeof piece;
    ASSERT_EQ(OCIStmtSetPieceInfo(h, type, s.err, piece, &alen, p, nullptr, nullptr), OCI_SUCCESS);
    rc = OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    got.append(piece, alen);
  }
  ASSERT_EQ(rc, OCI_SUCCESS) << s.message();
  EXPECT_EQ(memcmp(d, date, 7), 0);
  ASSERT_EQ(rlen, sizeof raw);
  EXPECT_EQ(memcmp(r, raw, sizeof raw), 0);
  EXPECT_EQ(got, longText);
  OCIHandleFree(q, OCI_HTYPE_STMT);
}

TEST_F(PgTest, NestedCursorTakesItsArguments) {
  ASSERT_EQ(s.run("CREATE TABLE t5 AS SELECT g AS n FROM generate_series(1, 10) g"), OCI_SUCCESS)
      << s.message();
  OCIStmt* inner = nullptr;
  OCIHandleAlloc(s.env, (dvoid**)&inner, OCI_HTYPE_STMT, 0, nullptr);
  OCIStmt* block = s.prepare("BEGIN OPEN :c FOR SELECT n FROM t5 WHERE n > :lo ORDER BY n; END;");
  int lo = 7;
  OCIBindByPos(block, nullptr, s.err, 1, &inner, 0, SQLT_RSET, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(block, nullptr, s.err, 2, &lo, sizeof lo, SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, block, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  int v[5] = {0};
  OCIDefineByPos(inner, nullptr, s.err, 1, v, sizeof v[0], SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  EXPECT_EQ(OCIStmtFetch(inner, s.err, 5, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
  ub4 got = 0;
  OCIAttrGet(inner, OCI_HTYPE_STMT, &got, nullptr, OCI_ATTR_ROWS_FETCHED, s.err);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(v[2], 10);
  OCIHandleFree(block, OCI_HTYPE_STMT);
  OCIHandleFree(inner, OCI_HTYPE_STMT);
}

TEST_F(PgTest, LobsAreWrittenByValueAndThroughLocatorsOfTheirRow) {
  ASSERT_EQ(s.run("CREATE TABLE t6 (id NUMBER, c CLOB, b BLOB)"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("INSERT INTO t6 VALUES (0, EMPTY_CLOB(), EMPTY_BLOB())"), OCI_SUCCESS)
      << s.message();
  EXPECT_EQ(s.scalar("SELECT count(*) FROM t6 WHERE c = '' AND length(b) = 0"), 1);
  ASSERT_EQ(s.run("DELETE FROM t6"), OCI_SUCCESS);
  // A temporary LOB, written and then bound as the value of a column.
  OCILobLocator* tmp = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(s.env, (dvoid**)&tmp, OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  std::string text = "h\xc3\xa9llo, w\xc3\xb6rld";  // UTF-8
  ub4 amt = (ub4)text.size();
  ASSERT_EQ(OCILobWrite(s.svc, s.err, tmp, &amt, 1, &text[0], (ub4)text.size(), OCI_ONE_PIECE,
                        nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS)
      << s.message();
  unsigned char bytes[4] = {0, 0x80, 0xff, 0x27};
  OCIStmt* ins = s.prepare("INSERT INTO t6 VALUES (1, :c, :b)");
  OCIBindByPos(ins, nullptr, s.err, 1, &tmp, sizeof tmp, SQLT_CLOB, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(ins, nullptr, s.err, 2, bytes, sizeof bytes, SQLT_BIN, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, ins, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  OCIHandleFree(ins, OCI_HTYPE_STMT);

  OCIStmt* q = s.prepare("SELECT c, b FROM t6");
  OCILobLocator *c = nullptr, *b = nullptr;
  OCIDescriptorAlloc(s.env, (dvoid**)&c, OCI_DTYPE_LOB, 0, nullptr);
  OCIDescriptorAlloc(s.env, (dvoid**)&b, OCI_DTYPE_LOB, 0, nullptr);
  OCIDefineByPos(q, nullptr, s.err, 1, &c, 0, SQLT_CLOB, nullptr, nullptr, nullptr, OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 2, &b, 0, SQLT_BLOB, nullptr, nullptr, nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  char buf[64] = {0};
  amt = sizeof buf;
  ASSERT_EQ(
      OCILobRead(s.svc, s.err, c, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, SQLCS_IMPLICIT),
      OCI_SUCCESS)
      << s.message();
  EXPECT_EQ(std::string(buf, amt), text);
  ub4 len = 0;
  ASSERT_EQ(OCILobGetLength(s.svc, s.err, b, &len), OCI_SUCCESS);
  ASSERT_EQ(len, sizeof bytes);
  amt = sizeof buf;
  ASSERT_EQ(OCILobRead(s.svc, s.err, b, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0),
            OCI_SUCCESS);
  EXPECT_EQ(memcmp(buf, bytes, sizeof bytes), 0);
  OCIHandleFree(q, OCI_HTYPE_STMT);

  // Writes through the fetched locators go to their row, in a transaction
  // of their own that another session sees only once it is committed.
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  const char* written =
      "SELECT count(*) FROM t6 WHERE c = 'H\xc3\xa9llo, w\xc3\xb6rld' AND "
      "b = '\\x0080ff270041'::bytea";
  amt = 1;
  ASSERT_EQ(OCILobWrite(s.svc, s.err, c, &amt, 1, (dvoid*)"H", 1, OCI_ONE_PIECE, nullptr, nullptr,
                        0, SQLCS_IMPLICIT),
            OCI_SUCCESS)
      << s.message();
  unsigned char past = 0x41;  // beyond the end: the gap is zero bytes
  amt = 1;
  ASSERT_EQ(OCILobWrite(s.svc, s.err, b, &amt, 6, &past, 1, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
            OCI_SUCCESS)
      << s.message();
  ASSERT_EQ(OCILobGetLength(s.svc, s.err, b, &len), OCI_SUCCESS);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(other.scalar(written), 0);
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  EXPECT_EQ(other.scalar(written), 1);

  // Once another session changed the row, the locator no longer names it:
  // the write is refused and the other session's value stays.
  ASSERT_EQ(other.run("UPDATE t6 SET c = 'theirs'"), OCI_SUCCESS);
  ASSERT_EQ(other.run("COMMIT"), OCI_SUCCESS);
  amt = 1;
  EXPECT_EQ(OCILobWrite(s.svc, s.err, c, &amt, 1, (dvoid*)"x", 1, OCI_ONE_PIECE, nullptr, nullptr,
                        0, SQLCS_IMPLICIT),
            OCI_ERROR);
  EXPECT_EQ(s.code(), 22275);
  EXPECT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM t6 WHERE c = 'theirs'"), 1);

  // A value computed by the query has no row: its locator is a copy, and
  // writing it is refused, not lost.
  OCIStmt* e = s.prepare("SELECT c || '!' FROM t6");
  OCIDefineByPos(e, nullptr, s.err, 1, &c, 0, SQLT_CLOB, nullptr, nullptr, nullptr, OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, e, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  amt = 1;
  EXPECT_EQ(OCILobWrite(s.svc, s.err, c, &amt, 1, (dvoid*)"x", 1, OCI_ONE_PIECE, nullptr, nullptr,
                        0, SQLCS_IMPLICIT),
            OCI_ERROR);
  EXPECT_EQ(s.code(), 22275);
  OCIHandleFree(e, OCI_HTYPE_STMT);
  OCIDescriptorFree(c, OCI_DTYPE_LOB);
  OCIDescriptorFree(b, OCI_DTYPE_LOB);
  OCIDescriptorFree(tmp, OCI_DTYPE_LOB);
}

// Results are read from a server-side cursor in batches: rows across batch
// ends arrive whole and in order, a cursor survives a commit (as Oracle's
// does) except FOR UPDATE (ORA-01002), and cursors no longer read are closed.
TEST_F(PgTest, QueriesReadInBatchesAcrossCommitsAndCloseTheirCursors) {
  ASSERT_EQ(s.run("CREATE TABLE big (id NUMBER(10), pad VARCHAR2(10))"), OCI_SUCCESS);
  ASSERT_EQ(s.run("INSERT INTO big SELECT g, 'p' || g FROM generate_series(1, 2503) g"),
            OCI_SUCCESS)
      << s.message();
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  OCIStmt* q = s.prepare("SELECT id, pad FROM big ORDER BY id");
  const ub4 kRows = 7;  // does not divide the server batch
  int ids[kRows];
  char pads[kRows][10];
  ub2 lens[kRows];
  OCIDefineByPos(q, nullptr, s.err, 1, ids, sizeof ids[0], SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  OCIDefineByPos(q, nullptr, s.err, 2, pads, sizeof pads[0], SQLT_CHR, nullptr, lens, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  int next = 1;
  bool committed = false;
  for (;;) {
    sword rc = OCIStmtFetch(q, s.err, kRows, OCI_FETCH_NEXT, OCI_DEFAULT);
    ub4 got = 0;
    OCIAttrGet(q, OCI_HTYPE_STMT, &got, nullptr, OCI_ATTR_ROWS_FETCHED, s.err);
    for (ub4 r = 0; r < got; r++, next++) {
      ASSERT_EQ(ids[r], next);
      ASSERT_EQ(std::string(pads[r], lens[r]), "p" + std::to_string(next));
    }
    if (rc == OCI_NO_DATA) break;
    ASSERT_EQ(rc, OCI_SUCCESS) << s.message();
    if (!committed && next > 1500) {  // a change committed while the query is open
      ASSERT_EQ(s.run("DELETE FROM big WHERE id > 2000"), OCI_SUCCESS);
      ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
      committed = true;
    }
  }
  EXPECT_EQ(next, 2504);  // the query's own snapshot, not the later delete
  OCIHandleFree(q, OCI_HTYPE_STMT);

  // FOR UPDATE runs in the transaction, and its cursor ends with it.
  OCIStmt* u = s.prepare("SELECT id FROM big WHERE id <= 1500 FOR UPDATE");
  OCIDefineByPos(u, nullptr, s.err, 1, ids, sizeof ids[0], SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(OCIStmtExecute(s.svc, u, s.err, kRows, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  sword rc = OCI_SUCCESS;
  for (int i = 0; i < 1000 && rc == OCI_SUCCESS; i++)
    rc = OCIStmtFetch(u, s.err, kRows, OCI_FETCH_NEXT, OCI_DEFAULT);
  EXPECT_EQ(rc, OCI_ERROR);
  EXPECT_EQ(s.code(), 1002) << s.message();
  OCIHandleFree(u, OCI_HTYPE_STMT);

  // Statements freed or executed again leave no cursor behind on the
  // server: only the query that counts them is open.
  OCIStmt* again = s.prepare("SELECT id FROM big");
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(OCIStmtExecute(s.svc, again, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    EXPECT_EQ(s.run("SELECT id FROM big"), OCI_SUCCESS);
  }
  OCIHandleFree(again, OCI_HTYPE_STMT);
  EXPECT_EQ(s.scalar("SELECT count(*) FROM pg_cursors WHERE name LIKE 'tw%' AND "
                     "statement NOT LIKE '%pg_cursors%'"),
            0);
  // The session is still outside any transaction and sound.
  EXPECT_EQ(s.scalar("SELECT count(*) FROM big"), 2000);
  // A query-typed statement that changes rows cannot be a cursor: it runs
  // whole, as any other change.
  ASSERT_EQ(
      s.run("WITH RECURSIVE n(i) AS (SELECT 9001 UNION ALL SELECT i + 1 FROM n WHERE i < 9003) "
            "INSERT INTO big SELECT i, 'w' FROM n"),
      OCI_SUCCESS)
      << s.message();
  EXPECT_EQ(s.scalar("SELECT count(*) FROM big WHERE pad = 'w'"), 3);
}

TEST_F(PgTest, BreakStopsARunningStatementWithOra01013) {
  Session watcher;
  ASSERT_EQ(watcher.logon(g_url, kUser, g_password), OCI_SUCCESS);
  std::atomic<sword> rc{OCI_SUCCESS};
  std::atomic<sb4> code{0};
  std::atomic<bool> finished{false};
  std::thread t([&] {
    rc = s.run("SELECT pg_sleep(600)");
    code = s.code();
    finished = true;
  });
  // Wait until the server shows the statement sleeping (or it ended some
  // other way), then break it. The query runs under whichever statement
  // reads its rows, so the wait event tells, not the statement text.
  while (!finished && watcher.scalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                     "AND wait_event = 'PgSleep' AND pid <> pg_backend_pid()") < 1)
    std::this_thread::yield();
  ASSERT_EQ(OCIBreak(s.svc, watcher.err), OCI_SUCCESS);
  t.join();
  EXPECT_EQ(rc.load(), OCI_ERROR);
  EXPECT_EQ(code.load(), 1013);
  // The session stays usable.
  EXPECT_EQ(s.scalar("SELECT 41 + 1"), 42);
}

// A double bound into NUMBER is stored as the shortest text that reads back
// as the same double, read back in a text that fits the 129-byte NUMBER
// define (exponent form for huge and tiny values), and values a NUMBER
// cannot hold are refused with ORA-01426 instead of being stored or read as
// something else.
TEST_F(PgTest, DoublesIntoNumberKeepTheirValueAndFitTheNumberText) {
  ASSERT_EQ(s.run("CREATE TABLE nums (k NUMBER(4), v NUMBER)"), OCI_SUCCESS) << s.message();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;   // the text read back, when it is fixed
    const char* equal;  // a literal the stored value must equal
    sb4 code;
  } cases[] = {
      {0.1, "0.1", "0.1", 0},
      {123.456, "123.456", "123.456", 0},
      {-7, "-7", "-7", 0},
      {1e200, "1e+200", "1e200", 0},
      {-1.5e300, "-1.5e+300", "-1.5e300", 0},
      {1e-130, "1e-130", "1e-130", 0},
      {2.5e-7, nullptr, "0.00000025", 0},
      {1.0 / 3, nullptr, nullptr, 0},
      {inf, nullptr, nullptr, 1426},
      {-inf, nullptr, nullptr, 1426},
      {std::nan(""), nullptr, nullptr, 1426},
  };
  int k = 0;
  for (const Case& c : cases) {
    k++;
    SCOPED_TRACE(std::to_string(k) + ": " + std::to_string(c.v));
    OCIStmt* ins = s.prepare("INSERT INTO nums VALUES (:k, :v)");
    double v = c.v;
    OCIBindByPos(ins, nullptr, s.err, 1, &k, sizeof k, SQLT_INT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    OCIBindByPos(ins, nullptr, s.err, 2, &v, sizeof v, SQLT_FLT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    sword rc = OCIStmtExecute(s.svc, ins, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIHandleFree(ins, OCI_HTYPE_STMT);
    std::string key = std::to_string(k);
    if (c.code != 0) {
      EXPECT_EQ(rc, OCI_ERROR);
      EXPECT_EQ(s.code(), c.code) << s.message();
      EXPECT_EQ(s.scalar("SELECT count(*) FROM nums WHERE k = " + key), 0);
      continue;
    }
    ASSERT_EQ(rc, OCI_SUCCESS) << s.message();
    ub2 rcode = 99;
    std::string got = textOf(s, "SELECT v FROM nums WHERE k = " + key, {}, &rc, &rcode);
    ASSERT_EQ(rc, OCI_SUCCESS) << s.message();
    EXPECT_EQ(rcode, 0) << got;  // not cut (1406)
    EXPECT_EQ(strtod(got.c_str(), nullptr), c.v) << got;
    if (c.text) {
      EXPECT_EQ(got, c.text);
    }
    if (c.equal) {
      EXPECT_EQ(s.scalar("SELECT count(*) FROM nums WHERE k = " + key + " AND v = " + c.equal), 1);
    }
    double back = 0;
    OCIStmt* q = s.prepare("SELECT v FROM nums WHERE k = " + key);
    OCIDefineByPos(q, nullptr, s.err, 1, &back, sizeof back, SQLT_FLT, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    EXPECT_EQ(OCIStmtExecute(s.svc, q, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(back, c.v);
    OCIHandleFree(q, OCI_HTYPE_STMT);
  }
  // Values stored by other means come back as they are, never as a silent 0.
  ASSERT_EQ(s.run("INSERT INTO nums VALUES (90, 'Infinity'), (91, 'NaN'), (92, 1e-200)"),
            OCI_SUCCESS)
      << s.message();
  sword rc;
  EXPECT_EQ(textOf(s, "SELECT v FROM nums WHERE k = 90", {}, &rc), "Infinity");
  EXPECT_EQ(textOf(s, "SELECT v FROM nums WHERE k = 91", {}, &rc), "NaN");
  EXPECT_EQ(textOf(s, "SELECT v FROM nums WHERE k = 92", {}, &rc), "1e-200");
  int i = 0;
  OCIStmt* q = s.prepare("SELECT v FROM nums WHERE k = 90");
  OCIDefineByPos(q, nullptr, s.err, 1, &i, sizeof i, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  EXPECT_EQ(OCIStmtExecute(s.svc, q, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(s.code(), 1722) << s.message();
  OCIHandleFree(q, OCI_HTYPE_STMT);
}

// Statement texts the server reads differently from Oracle: each runs with
// its meaning, its placeholders (and only those) bound.
TEST_F(PgTest, PostgresQuotingAndArraysKeepTheirMeaning) {
  struct Case {
    const char* sql;
    std::vector<std::string> binds;
    const char* want;
  } cases[] = {
      {"SELECT $$10:30$$ FROM dual", {}, "10:30"},
      {"SELECT $q$it's :x$q$ || :1 FROM dual", {"!"}, "it's :x!"},
      {"SELECT $a$ $$ :b $$ $a$ FROM dual", {}, " $$ :b $$ "},
      {"SELECT E'it\\'s :x' FROM dual", {}, "it's :x"},
      {"SELECT e'a\\\\' || :1 FROM dual", {"b"}, "a\\b"},
      {"SELECT /* outer /* inner */ :x */ 'ok' FROM dual", {}, "ok"},
      {"SELECT array_to_string(ARRAY[:1, :2], ',') FROM dual", {"a", "b"}, "a,b"},
      {"SELECT (ARRAY['p', 'q'])[:1] FROM dual", {"2"}, "q"},
      {"SELECT 'x' || :1 || $$:2$$ FROM dual", {"y"}, "xy:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    sword rc;
    std::string got = textOf(s, c.sql, c.binds, &rc);
    ASSERT_EQ(rc, OCI_SUCCESS) << s.message();
    EXPECT_EQ(got, c.want);
  }
}

// Server notices and libpq's own complaints never reach the process's
// standard output or error (a Java VM's console); they go to the trace file.
TEST_F(PgTest, NoticesGoToTheTraceNotTheConsole) {
  char tmpl[] = "/tmp/twpgoutXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(1), savedErr = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  sword a = s.run("DROP TABLE IF EXISTS no_such_table");
  sword b = s.run("CREATE TABLE IF NOT EXISTS noticed (a NUMBER)");
  sword c = s.run("CREATE TABLE IF NOT EXISTS noticed (a NUMBER)");
  // A LOB define on a table query adds the row version; a text expression
  // of DUAL has none, and nothing asks libpq for a column it lacks.
  OCILobLocator* loc = nullptr;
  OCIDescriptorAlloc(s.env, (dvoid**)&loc, OCI_DTYPE_LOB, 0, nullptr);
  OCIStmt* q = s.prepare("SELECT 'a'::text FROM dual");
  OCIDefineByPos(q, nullptr, s.err, 1, &loc, 0, SQLT_CLOB, nullptr, nullptr, nullptr, OCI_DEFAULT);
  OCIStmtExecute(s.svc, q, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  OCIHandleFree(q, OCI_HTYPE_STMT);
  OCIDescriptorFree(loc, OCI_DTYPE_LOB);
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  EXPECT_EQ(a, OCI_SUCCESS);
  EXPECT_EQ(b, OCI_SUCCESS);
  EXPECT_EQ(c, OCI_SUCCESS);
  std::ifstream in(tmpl);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  close(fd);
  unlink(tmpl);
  EXPECT_EQ(printed, "");
  std::ifstream t(g_trace);
  std::string traced((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("no_such_table"), std::string::npos) << traced;
  EXPECT_NE(traced.find("\"noticed\" already exists"), std::string::npos) << traced;
}

// A CLOB of a view or of an expression FROM DUAL is fetched into a locator
// holding a read-only copy; a table's CLOB stays writable through it.
TEST_F(PgTest, LobLocatorsOfViewsAndDualHoldReadOnlyCopies) {
  ASSERT_EQ(s.run("CREATE TABLE lv (id NUMBER, c CLOB)"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("CREATE VIEW lv_v AS SELECT id, c FROM lv"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("INSERT INTO lv VALUES (1, 'hello')"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  struct Case {
    const char* sql;
    const char* value;
    bool writable;
  } cases[] = {
      {"SELECT c FROM lv_v WHERE id = 1", "hello", false},
      {"SELECT 'from dual'::text FROM dual", "from dual", false},
      {"SELECT c FROM lv WHERE id = 1", "hello", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    OCILobLocator* loc = nullptr;
    OCIDescriptorAlloc(s.env, (dvoid**)&loc, OCI_DTYPE_LOB, 0, nullptr);
    OCIStmt* q = s.prepare(c.sql);
    OCIDefineByPos(q, nullptr, s.err, 1, &loc, 0, SQLT_CLOB, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
        << s.message();
    char buf[32] = {0};
    ub4 amt = sizeof buf;
    ASSERT_EQ(OCILobRead(s.svc, s.err, loc, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0,
                         SQLCS_IMPLICIT),
              OCI_SUCCESS)
        << s.message();
    EXPECT_EQ(std::string(buf, amt), c.value);
    amt = 1;
    sword w = OCILobWrite(s.svc, s.err, loc, &amt, 1, (dvoid*)"H", 1, OCI_ONE_PIECE, nullptr,
                          nullptr, 0, SQLCS_IMPLICIT);
    if (c.writable) {
      EXPECT_EQ(w, OCI_SUCCESS) << s.message();
    } else {
      EXPECT_EQ(w, OCI_ERROR);
      EXPECT_EQ(s.code(), 22275) << s.message();
    }
    OCIHandleFree(q, OCI_HTYPE_STMT);
    OCIDescriptorFree(loc, OCI_DTYPE_LOB);
  }
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  EXPECT_EQ(s.scalar("SELECT count(*) FROM lv WHERE c = 'Hello'"), 1);
}

// User names follow Oracle's rule, as SQLite accounts do: unquoted names are
// case-insensitive, a name in double quotes is exact.
TEST(PgLogon, UnquotedRoleNamesAreCaseInsensitiveQuotedOnesExact) {
  struct Case {
    std::string user;
    sword want;
  } cases[] = {
      {"twadmin", OCI_SUCCESS},
      {"TWADMIN", OCI_SUCCESS},
      {"TwAdmin", OCI_SUCCESS},
      {"\"twadmin\"", OCI_SUCCESS},
      {"\"TWADMIN\"", OCI_ERROR},
      // Never the process's own user name, which libpq takes for an empty one.
      {"", OCI_ERROR},
      {"\"\"", OCI_ERROR},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(s.logon(g_url, c.user, g_password), c.want) << c.user << ": " << s.message();
    if (c.want == OCI_ERROR) {
      EXPECT_EQ(s.code(), 1017) << c.user;
    }
  }
}

// The statement that opens a transaction travels with its BEGIN, later ones
// with their savepoint: a failure of either, a cancelled statement and a
// failure inside a SELECT ... FOR UPDATE each undo only themselves, and the
// transaction goes on to its commit or rollback.
TEST_F(PgTest, FailuresAtEveryPlaceOfATransactionUndoOnlyThemselves) {
  ASSERT_EQ(s.run("CREATE TABLE tx (id NUMBER PRIMARY KEY)"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("INSERT INTO tx VALUES (1)"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  // A failing first statement, then work that is rolled back.
  EXPECT_EQ(s.run("INSERT INTO tx VALUES (1)"), OCI_ERROR);
  EXPECT_EQ(s.code(), 1);
  ASSERT_EQ(s.run("INSERT INTO tx VALUES (2)"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS) << s.message();
  EXPECT_EQ(other.scalar("SELECT count(*) FROM tx"), 1);
  // A failing first statement, then work that is committed; failures and a
  // cancelled statement in between.
  EXPECT_EQ(s.run("INSERT INTO tx VALUES ('x')"), OCI_ERROR);
  EXPECT_EQ(s.code(), 1722);
  ASSERT_EQ(s.run("INSERT INTO tx VALUES (3)"), OCI_SUCCESS) << s.message();
  EXPECT_EQ(s.run("INSERT INTO tx VALUES (3)"), OCI_ERROR);
  EXPECT_EQ(s.code(), 1);
  EXPECT_EQ(s.run("SELECT id FROM tx WHERE id = 1 FOR UPDATE NOWAIT"), OCI_SUCCESS) << s.message();
  EXPECT_EQ(s.run("SELECT nope FROM tx FOR UPDATE"), OCI_ERROR);
  EXPECT_EQ(s.code(), 904);
  std::atomic<sword> rc{OCI_SUCCESS};
  std::atomic<bool> finished{false};
  std::thread t([&] {
    rc = s.run(
        "INSERT INTO tx SELECT 100 + g FROM generate_series(1, 3) g WHERE pg_sleep(600) "
        "IS NOT NULL");
    finished = true;
  });
  while (!finished &&
         other.scalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                      "AND query LIKE '%pg_sleep(600)%' AND pid <> pg_backend_pid()") < 1)
    std::this_thread::yield();
  ASSERT_EQ(OCIBreak(s.svc, other.err), OCI_SUCCESS);
  t.join();
  EXPECT_EQ(rc.load(), OCI_ERROR);
  EXPECT_EQ(s.code(), 1013);
  ASSERT_EQ(s.run("INSERT INTO tx VALUES (4)"), OCI_SUCCESS) << s.message();
  EXPECT_EQ(other.scalar("SELECT count(*) FROM tx"), 1);
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS) << s.message();
  EXPECT_EQ(other.scalar("SELECT count(*) FROM tx"), 3);
  EXPECT_EQ(other.scalar("SELECT sum(id) FROM tx"), 8);
}

// Changes are prepared on the server once per connection and executed from
// then on: a table dropped and made again with other types, by this session
// or another, is seen by the next execute, and a first execute that failed
// does not keep the next from running.
TEST_F(PgTest, ReusedChangesFollowTheTablesTheyName) {
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  ASSERT_EQ(s.run("CREATE TABLE ru (k NUMBER PRIMARY KEY, v NUMBER)"), OCI_SUCCESS);
  ASSERT_EQ(s.run("INSERT INTO ru VALUES (1, 1)"), OCI_SUCCESS);
  OCIStmt* ins = s.prepare("INSERT INTO ru VALUES (:1, :2)");
  char k[8], v[16];
  OCIBindByPos(ins, nullptr, s.err, 1, k, sizeof k, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  OCIBindByPos(ins, nullptr, s.err, 2, v, sizeof v, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  auto insert = [&](const char* key, const char* value) {
    snprintf(k, sizeof k, "%s", key);
    snprintf(v, sizeof v, "%s", value);
    return OCIStmtExecute(s.svc, ins, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  };
  EXPECT_EQ(insert("1", "2"), OCI_ERROR);  // the first execute fails: key taken
  EXPECT_EQ(s.code(), 1);
  EXPECT_EQ(insert("2", "2"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  // This session makes the table again with a text column.
  ASSERT_EQ(s.run("DROP TABLE ru"), OCI_SUCCESS);
  ASSERT_EQ(s.run("CREATE TABLE ru (k NUMBER PRIMARY KEY, v VARCHAR2(10))"), OCI_SUCCESS);
  EXPECT_EQ(insert("3", "three"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  // Another session does it too: this one's prepared statement follows.
  ASSERT_EQ(other.run("DROP TABLE ru"), OCI_SUCCESS);
  ASSERT_EQ(other.run("CREATE TABLE ru (v VARCHAR2(10), k NUMBER)"), OCI_SUCCESS);
  EXPECT_EQ(insert("four", "4"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT k FROM ru WHERE v = 'four'"), 4);
  OCIHandleFree(ins, OCI_HTYPE_STMT);
}

// The server's end of a session killed in the middle of a transaction:
// the next statement (pipelined with its savepoint, or with its BEGIN) and
// the commit fail with ORA-03114 at once, without waiting and without
// touching another session; a new logon on the same handles works.
TEST_F(PgTest, SessionKilledByTheServerFailsItsNextCallsCleanly) {
  ASSERT_EQ(s.run("CREATE TABLE killed (id NUMBER)"), OCI_SUCCESS) << s.message();
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  for (const char* first : {"INSERT INTO killed VALUES (1)", ""}) {
    SCOPED_TRACE(first);
    Session victim;
    ASSERT_EQ(victim.logon(g_url, kUser, g_password), OCI_SUCCESS);
    long pid = victim.scalar("SELECT pg_backend_pid()");
    ASSERT_GT(pid, 0);
    if (*first) {
      ASSERT_EQ(victim.run(first), OCI_SUCCESS) << victim.message();
    }
    ASSERT_EQ(other.scalar("SELECT count(*) FROM (SELECT pg_terminate_backend(" +
                           std::to_string(pid) + ")) t"),
              1);
    EXPECT_EQ(victim.run("INSERT INTO killed VALUES (2)"), OCI_ERROR);
    EXPECT_EQ(victim.code(), 3114) << victim.message();
    EXPECT_EQ(OCITransCommit(victim.svc, victim.err, OCI_DEFAULT), OCI_ERROR);
    EXPECT_EQ(victim.run("SELECT 1 FROM dual"), OCI_ERROR);
    OCISessionEnd(victim.svc, victim.err, victim.ses, OCI_DEFAULT);
    OCIServerDetach(victim.srv, victim.err, OCI_DEFAULT);
    ASSERT_EQ(victim.logon(g_url, kUser, g_password), OCI_SUCCESS) << victim.message();
    EXPECT_EQ(victim.scalar("SELECT count(*) FROM killed"), 0);
  }
  EXPECT_EQ(other.scalar("SELECT count(*) FROM killed"), 0);
  EXPECT_EQ(other.run("INSERT INTO killed VALUES (3)"), OCI_SUCCESS) << other.message();
  EXPECT_EQ(other.run("COMMIT"), OCI_SUCCESS);
  EXPECT_EQ(s.scalar("SELECT count(*) FROM killed"), 1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The layer's trace, read by the notice test (opened at the first line).
  char trace[] = "/tmp/twpgtraceXXXXXX";
  int fd = mkstemp(trace);
  if (fd >= 0) close(fd);
  g_trace = trace;
  setenv("TW_OCI_TRACE", trace, 1);
  struct Cleanup {
    ~Cleanup() { unlink(g_trace.c_str()); }
  } cleanup;
  ::testing::AddGlobalTestEnvironment(new Cluster);
  return RUN_ALL_TESTS();
}

namespace {

// Fetches `n` rows of an executed query with one integer column; returns
// the fetch's status and adds the values read to *sum.
sword fetchInts(Session& s, OCIStmt* q, ub4 n, long* sum, ub4* got) {
  std::vector<long> v(n);
  OCIDefineByPos(q, nullptr, s.err, 1, v.data(), sizeof(long), SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  sword rc = OCIStmtFetch(q, s.err, n, OCI_FETCH_NEXT, OCI_DEFAULT);
  *got = 0;
  OCIAttrGet(q, OCI_HTYPE_STMT, got, nullptr, OCI_ATTR_ROWS_FETCHED, s.err);
  for (ub4 i = 0; i < *got; i++) *sum += v[i];
  return rc;
}

}  // namespace

// A query outside a transaction is read from the running query, inside a
// transaction of its own. Whatever runs next on the session (a change, a
// rollback, a commit) finds no transaction it did not open, the query keeps
// every row, and a query read to its end or freed holds no lock that
// another session's DROP TABLE would wait for.
TEST_F(PgTest, QueriesReadAsTheyRunLeaveNoTransactionBehind) {
  ASSERT_EQ(s.run("CREATE TABLE lazy_rows (n NUMBER(10))"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("INSERT INTO lazy_rows SELECT g FROM generate_series(1, 5000) g"), OCI_SUCCESS);
  ASSERT_EQ(s.run("CREATE TABLE lazy_side (n NUMBER(10))"), OCI_SUCCESS) << s.message();
  const long all = 5000L * 5001 / 2;
  Session other;
  ASSERT_EQ(other.logon(g_url, kUser, g_password), OCI_SUCCESS);
  ASSERT_EQ(other.run("SET lock_timeout = '20s'"), OCI_SUCCESS);  // a deadline, not a measure

  struct Step {
    const char* name;
    const char* sql;     // run on the same session between two fetches
    long sideRowsAfter;  // rows of lazy_side another session sees afterwards
  } steps[] = {
      {"rolled back change", "INSERT INTO lazy_side VALUES (1)", -1},  // then ROLLBACK
      {"committed change", "INSERT INTO lazy_side VALUES (2)", 1},     // then COMMIT
      {"commit alone", "COMMIT", 1},
      {"rollback alone", "ROLLBACK", 1},
  };
  for (const Step& st : steps) {
    OCIStmt* q = s.prepare("SELECT n FROM lazy_rows ORDER BY n");
    ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
        << st.name << ": " << s.message();
    long sum = 0;
    ub4 got = 0;
    ASSERT_EQ(fetchInts(s, q, 1500, &sum, &got), OCI_SUCCESS) << st.name << ": " << s.message();
    ASSERT_EQ(got, 1500u);
    ASSERT_EQ(s.run(st.sql), OCI_SUCCESS) << st.name << ": " << s.message();
    if (st.sideRowsAfter == -1) {
      ASSERT_EQ(s.run("ROLLBACK"), OCI_SUCCESS);
    } else if (std::string(st.sql) != "COMMIT" && std::string(st.sql) != "ROLLBACK") {
      ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
    }
    EXPECT_EQ(other.scalar("SELECT count(*) FROM lazy_side"), st.sideRowsAfter == -1 ? 0 : 1)
        << st.name;
    // The rest of the rows, in batches that cross the server's.
    sword rc;
    while ((rc = fetchInts(s, q, 700, &sum, &got)) == OCI_SUCCESS) {
    }
    EXPECT_EQ(rc, OCI_NO_DATA) << st.name << ": " << s.message();
    EXPECT_EQ(sum, all) << st.name;
    OCIHandleFree(q, OCI_HTYPE_STMT);
  }

  // Read to its end: nothing held. Freed half-read: nothing held either.
  for (bool toTheEnd : {true, false}) {
    ASSERT_EQ(s.run("CREATE TABLE lazy_gone (n NUMBER(10))"), OCI_SUCCESS) << s.message();
    ASSERT_EQ(s.run("INSERT INTO lazy_gone SELECT g FROM generate_series(1, 3000) g"), OCI_SUCCESS);
    ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
    OCIStmt* q = s.prepare("SELECT n FROM lazy_gone");
    ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    long sum = 0;
    ub4 got = 0;
    EXPECT_EQ(fetchInts(s, q, toTheEnd ? 5000 : 10, &sum, &got),
              toTheEnd ? OCI_NO_DATA : OCI_SUCCESS);
    if (!toTheEnd) OCIHandleFree(q, OCI_HTYPE_STMT);
    EXPECT_EQ(other.run("DROP TABLE lazy_gone"), OCI_SUCCESS)
        << toTheEnd << ": " << other.message();
    EXPECT_EQ(other.run("COMMIT"), OCI_SUCCESS);
    if (toTheEnd) OCIHandleFree(q, OCI_HTYPE_STMT);
  }

  // A failure part-way through (past the first batch) comes with the fetch
  // that reaches it; the session is outside any transaction afterwards.
  // (A plain scan: a sort would meet the failure before the first row.)
  OCIStmt* q = s.prepare("SELECT 1 / (2500 - n) FROM lazy_rows");
  ASSERT_EQ(OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << s.message();
  long sum = 0;
  ub4 got = 0;
  sword rc;
  while ((rc = fetchInts(s, q, 400, &sum, &got)) == OCI_SUCCESS) {
  }
  EXPECT_EQ(rc, OCI_ERROR);
  EXPECT_NE(s.code(), 0);
  EXPECT_EQ(fetchInts(s, q, 400, &sum, &got), OCI_NO_DATA);
  OCIHandleFree(q, OCI_HTYPE_STMT);
  ASSERT_EQ(s.run("INSERT INTO lazy_side VALUES (3)"), OCI_SUCCESS);
  ASSERT_EQ(s.run("ROLLBACK"), OCI_SUCCESS);
  EXPECT_EQ(other.scalar("SELECT count(*) FROM lazy_side"), 1);
  EXPECT_EQ(s.scalar("SELECT count(*) FROM lazy_side"), 1);
}

// A query read as it runs asks for its next batch while handing out the
// current one. Two such queries read in turns on one session, a LOB-less
// catalog look-up and changes in between: each gets every row once, in
// order, and the session's own transaction is untouched by the reads.
TEST_F(PgTest, InterleavedQueriesReadAsTheyRunKeepEveryRow) {
  ASSERT_EQ(s.run("CREATE TABLE ahead_a (n NUMBER(10))"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("INSERT INTO ahead_a SELECT g FROM generate_series(1, 4500) g"), OCI_SUCCESS);
  ASSERT_EQ(s.run("CREATE TABLE ahead_b (n NUMBER(10))"), OCI_SUCCESS) << s.message();
  ASSERT_EQ(s.run("INSERT INTO ahead_b SELECT g * 10 FROM generate_series(1, 3500) g"),
            OCI_SUCCESS);
  ASSERT_EQ(s.run("COMMIT"), OCI_SUCCESS);
  OCIStmt* a = s.prepare("SELECT n FROM ahead_a ORDER BY n");
  OCIStmt* b = s.prepare("SELECT n FROM ahead_b ORDER BY n");
  ASSERT_EQ(OCIStmtExecute(s.svc, a, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  long sumA = 0, sumB = 0;
  ub4 got = 0;
  ASSERT_EQ(fetchInts(s, a, 1200, &sumA, &got), OCI_SUCCESS) << s.message();
  ASSERT_EQ(OCIStmtExecute(s.svc, b, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  sword ra = OCI_SUCCESS, rb = OCI_SUCCESS;
  for (int turn = 0; ra == OCI_SUCCESS || rb == OCI_SUCCESS; ++turn) {
    if (rb == OCI_SUCCESS) rb = fetchInts(s, b, 900, &sumB, &got);
    if (turn == 1) ASSERT_EQ(s.run("INSERT INTO ahead_b VALUES (7)"), OCI_SUCCESS) << s.message();
    if (ra == OCI_SUCCESS) ra = fetchInts(s, a, 1100, &sumA, &got);
  }
  EXPECT_EQ(ra, OCI_NO_DATA) << s.message();
  EXPECT_EQ(rb, OCI_NO_DATA) << s.message();
  EXPECT_EQ(sumA, 4500L * 4501 / 2);
  EXPECT_EQ(sumB, 10L * 3500 * 3501 / 2);
  OCIHandleFree(a, OCI_HTYPE_STMT);
  OCIHandleFree(b, OCI_HTYPE_STMT);
  ASSERT_EQ(s.run("ROLLBACK"), OCI_SUCCESS);  // the insert was the session's own
  EXPECT_EQ(s.scalar("SELECT count(*) FROM ahead_b"), 3500);
}
