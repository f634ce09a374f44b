// Fixture of the OCI layer tests (see oci_fixture.h).
#include "oci_fixture.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "accounts.h"
#include "pg_cluster.h"

namespace {

// Runs `sql` as the cluster's superuser; the server's message on failure.
std::string asAdmin(const PgCluster& c, const std::string& sql) {
  // Opens a fresh connection on each call to the postgres database on the loopback port. An empty
  // result means success, and only commands that return no rows count as success.
  PGconn* pg = PQconnectdb(("dbname=postgres host=127.0.0.1 port=" + std::to_string(c.port()) +
                            " user=" + PgCluster::kUser + " password=" + c.password())
                               .c_str());
  std::string why;
  if (PQstatus(pg) != CONNECTION_OK) {
    why = PQerrorMessage(pg);
  } else {
    PGresult* r = PQexec(pg, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) why = PQresultErrorMessage(r);
    PQclear(r);
  }
  // PQfinish runs even when the connection failed, releasing the PGconn.
  PQfinish(pg);
  return why;
}

// The process's cluster, started at its first PostgreSQL case with the
// account SCOTT/tiger; null (with the reason) when it cannot start.
PgCluster* cluster(std::string* why) {
  // One cluster for the whole process, shared by every PostgreSQL case. failed keeps the first
  // reason it could not be made, so later calls skip the block and return null with that reason
  // instead of starting again.
  static std::unique_ptr<PgCluster> c;
  static std::string failed;
  if (!c && failed.empty()) {
    auto made = std::make_unique<PgCluster>();
    if (!made->start(&failed)) return *why = failed, nullptr;
    // failed is reused here: it is empty when the role was created.
    failed = asAdmin(*made, "CREATE ROLE scott LOGIN PASSWORD 'tiger'");
    if (!failed.empty()) return *why = failed, nullptr;
    // c is set only after SCOTT exists, so a non-null result always has the account.
    c = std::move(made);
  }
  *why = failed;
  return c.get();
}

}  // namespace

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  // Names the parameterised instances after their back-end instead of by index.
  return info.param == Backend::Postgres ? "Postgres" : "Sqlite";
}

void OciTest::SetUp() {
  // mkdtemp fills in the X's in place, so tmpl then holds the created directory's path.
  char tmpl[] = "/tmp/ocitestXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  if (backend_ == Backend::Postgres) {
    // A database of its own for each case, owned by SCOTT.
    static int seq = 0;
    std::string why;
    PgCluster* c = cluster(&why);
    ASSERT_NE(c, nullptr) << why;
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++seq);
    // The database is owned by scott, so SCOTT's session can create tables in it.
    ASSERT_EQ(asAdmin(*c, "CREATE DATABASE " + name + " OWNER scott"), "");
    db_ = c->url(name);
  } else {
    db_ = dir_ + "/test.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // The account is written into the SQLite file directly, before any OCI call opens it.
    ASSERT_EQ(tw::oci::addAccount(db, "scott", "tiger", 2), "");
    sqlite3_close(db);
  }
  // The session handle is not allocated here; logOnAs allocates it on first use.
  ASSERT_EQ(OCIEnvInit(&env_, OCI_DEFAULT, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&err_, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&srv_, OCI_HTYPE_SERVER, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&svc_, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
}

void OciTest::TearDown() {
  // Only the environment is freed; the handles allocated from it are not freed one by one.
  if (env_) OCIHandleFree(env_, OCI_HTYPE_ENV);
  std::string cmd = "rm -rf '" + dir_ + "'";
  // The path is single-quoted for the shell. If SetUp stopped before mkdtemp, dir_ is empty and no
  // command runs.
  if (!dir_.empty() && system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
}

sb4 OciTest::errCode() {
  sb4 code = 0;
  // Reads record 1 only. code starts at 0 and is returned as it is if nothing is written.
  OCIErrorGet(err_, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
  return code;
}

std::string OciTest::errText() {
  // Zero-filled, so the result is an empty string when no text is written.
  text buf[512] = {0};
  sb4 code = 0;
  OCIErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR);
  return reinterpret_cast<char*>(buf);
}

sword OciTest::logOnAs(const char* user, const char* password, const std::string& dbPath) {
  // Only OCISessionBegin's status is returned; the attach and the attribute sets are not checked.
  OCIServerAttach(srv_, err_, (const text*)dbPath.c_str(), (sb4)dbPath.size(), OCI_DEFAULT);
  OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
  // ses_ is allocated once and reused by later logons on the same fixture.
  if (ses_ == nullptr) OCIHandleAlloc(env_, (dvoid**)&ses_, OCI_HTYPE_SESSION, 0, nullptr);
  OCIAttrSet(ses_, OCI_HTYPE_SESSION, (dvoid*)user, (ub4)strlen(user), OCI_ATTR_USERNAME, err_);
  OCIAttrSet(ses_, OCI_HTYPE_SESSION, (dvoid*)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
             err_);
  sword st = OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT);
  if (st == OCI_SUCCESS) OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_);
  return st;
}

void OciTest::logOn() { ASSERT_EQ(logOnAs("scott", "tiger", db_), OCI_SUCCESS) << errText(); }

sword OciTest::run(const std::string& sql, ub4 mode) {
  OCIStmt* st = nullptr;
  OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
  sword rc = OCIStmtPrepare(st, err_, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                            OCI_DEFAULT);
  if (rc == OCI_SUCCESS) {
    ub2 type = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, err_);
    // A SELECT runs with 0 iterations, so nothing is fetched here. Other statements run with 1
    // iteration, that is, once.
    rc = OCIStmtExecute(svc_, st, err_, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr, mode);
  }
  // The statement is freed on every path, and a prepare failure returns the prepare's status.
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return rc;
}

void OciTest::exec(const std::string& sql) {
  ASSERT_EQ(run(sql), OCI_SUCCESS) << sql << ": " << errText();
}

long OciTest::countRows(const std::string& table) {
  // Stays -1 when any step fails.
  long n = -1;
  if (backend_ == Backend::Postgres) {
    // Through a connection of its own, as SCOTT.
    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCIServer* srv = nullptr;
    OCISvcCtx* svc = nullptr;
    OCISession* ses = nullptr;
    OCIStmt* st = nullptr;
    OCIEnvInit(&env, OCI_DEFAULT, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&srv, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&ses, OCI_HTYPE_SESSION, 0, nullptr);
    OCIHandleAlloc(env, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr);
    OCIServerAttach(srv, err, (const text*)db_.c_str(), (sb4)db_.size(), OCI_DEFAULT);
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (dvoid*)"scott", 5, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (dvoid*)"tiger", 5, OCI_ATTR_PASSWORD, err);
    std::string sql = "SELECT count(*) FROM " + table;
    long long v = -1;
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) == OCI_SUCCESS &&
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err) == OCI_SUCCESS &&
        OCIStmtPrepare(st, err, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                       OCI_DEFAULT) == OCI_SUCCESS &&
        OCIDefineByPos(st, nullptr, err, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr,
                       OCI_DEFAULT) == OCI_SUCCESS &&
        OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS)
      n = (long)v;
    OCIHandleFree(env, OCI_HTYPE_ENV);
    return n;
  }
  sqlite3* db = nullptr;
  // A separate read-only connection. The busy timeout waits up to 5 s for a writer's lock instead
  // of failing at once.
  if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT count(*) FROM " + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // Closing runs whether or not the open succeeded.
  sqlite3_close(db);
  return n;
}
