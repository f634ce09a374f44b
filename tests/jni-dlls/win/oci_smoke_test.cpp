// The Windows build of the OCI layer (the one linked into tarnwickoci36.dll)
// against a SQLite file, through the OCI calls alone: logon, a wrong
// password, a statement round trip, and the PostgreSQL names this build
// does not serve.
#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "accounts.h"
#include "oci.h"

namespace {

// Each test gets a fresh directory holding one SQLite file with the account scott/tiger, plus one
// environment with error, server, service context and session handles.
class OciWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof tmp, tmp), 0u);
    // The process id in the name keeps test processes that run side by side apart; a directory
    // left over from an earlier run makes CreateDirectoryA fail and stops the test.
    dir_ = std::string(tmp) + "tw-oci-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << GetLastError();
    db_ = dir_ + "\\test.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // addAccount returns an empty string on success and its error text otherwise; 2 is the
    // iteration count.
    ASSERT_EQ(tw::oci::addAccount(db, "scott", "tiger", 2), "");
    // The file is closed before any OCI call, so the layer opens it on its own at logon.
    sqlite3_close(db);
    ASSERT_EQ(OCIEnvInit(&env_, OCI_DEFAULT, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&err_, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&srv_, OCI_HTYPE_SERVER, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&svc_, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&ses_, OCI_HTYPE_SESSION, 0, nullptr), OCI_SUCCESS);
  }

  void TearDown() override {
    if (env_ != nullptr) OCIHandleFree(env_, OCI_HTYPE_ENV);
    // SQLite may leave -wal and -shm files beside the database; all three are deleted so that
    // RemoveDirectoryA, which removes only an empty directory, can succeed.
    for (const char* suffix : {"", "-wal", "-shm"}) DeleteFileA((db_ + suffix).c_str());
    EXPECT_TRUE(RemoveDirectoryA(dir_.c_str())) << "files left in " << dir_;
  }

  // Returns the status of the first step that fails; the session is set on the service context
  // only after OCISessionBegin succeeds.
  sword logOn(const std::string& where, const char* user, const char* password) {
    sword st = OCIServerAttach(srv_, err_, (const text*)where.c_str(), (sb4)where.size(), 0);
    if (st != OCI_SUCCESS) return st;
    OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
    OCIAttrSet(ses_, OCI_HTYPE_SESSION, (dvoid*)user, (ub4)strlen(user), OCI_ATTR_USERNAME, err_);
    OCIAttrSet(ses_, OCI_HTYPE_SESSION, (dvoid*)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
               err_);
    // A wrong password, or an attach name this build refuses, fails here, after the server has
    // already been attached.
    st = OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (st == OCI_SUCCESS) OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_);
    return st;
  }

  std::string error(sb4* code) {
    text buf[512] = {0};
    // Reads error record 1: code receives its number, and the text is cut off at 512 bytes.
    OCIErrorGet(err_, 1, nullptr, code, buf, sizeof buf, OCI_HTYPE_ERROR);
    return reinterpret_cast<char*>(buf);
  }

  // Prepares and runs sql; for a query, defines column 1 as an int into *out.
  sword run(OCIStmt* st, const std::string& sql, ub4 iters, int* out = nullptr) {
    sword rc = OCIStmtPrepare(st, err_, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                              OCI_DEFAULT);
    if (rc != OCI_SUCCESS) return rc;
    if (out != nullptr) {
      OCIDefine* def = nullptr;
      rc = OCIDefineByPos(st, &def, err_, 1, out, sizeof *out, SQLT_INT, nullptr, nullptr, nullptr,
                          OCI_DEFAULT);
      if (rc != OCI_SUCCESS) return rc;
    }
    // For a query, one iteration fetches the first row into *out.
    return OCIStmtExecute(svc_, st, err_, iters, 0, nullptr, nullptr, OCI_DEFAULT);
  }

  std::string dir_, db_;
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
};

TEST_F(OciWinTest, LogonAndStatementsOverSqliteFile) {
  sb4 code = 0;
  ASSERT_EQ(logOn(db_, "scott", "tiger"), OCI_SUCCESS) << error(&code);
  OCIStmt* st = nullptr;
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(run(st, "CREATE TABLE t (n NUMBER(10))", 1), OCI_SUCCESS) << error(&code);
  ASSERT_EQ(run(st, "INSERT INTO t VALUES (41)", 1), OCI_SUCCESS) << error(&code);
  ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS) << error(&code);
  int n = 0;
  ASSERT_EQ(run(st, "SELECT n + 1 FROM t", 1, &n), OCI_SUCCESS) << error(&code);
  // The single stored value 41 gives 41 + 1 = 42.
  EXPECT_EQ(n, 42);
  // The table holds one row, so the next fetch finds none.
  EXPECT_EQ(OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, OCI_DEFAULT), OCI_NO_DATA);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ(OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(OCIServerDetach(srv_, err_, OCI_DEFAULT), OCI_SUCCESS);
}

TEST_F(OciWinTest, WrongPasswordIsLogonDenied) {
  ASSERT_EQ(logOn(db_, "scott", "lion"), OCI_ERROR);
  sb4 code = 0;
  std::string text = error(&code);
  // 1017 is the code this layer reports for a denied logon.
  EXPECT_EQ(code, 1017) << text;
}

TEST_F(OciWinTest, PostgresNamesAreRefusedAtLogon) {
  for (const char* name : {"pg:dbname=x", "postgresql://127.0.0.1/x", "POSTGRES://h/x"}) {
    ASSERT_EQ(logOn(name, "scott", "tiger"), OCI_ERROR) << name;
    sb4 code = 0;
    std::string text = error(&code);
    // 12154 is the connect-identifier code that this build's unavailable PostgreSQL back-end
    // returns from logon.
    EXPECT_EQ(code, 12154) << name;
    EXPECT_NE(text.find("no PostgreSQL back-end"), std::string::npos) << text;
    // The attach succeeded before the logon failed, so the server is detached before the next name
    // is tried.
    EXPECT_EQ(OCIServerDetach(srv_, err_, OCI_DEFAULT), OCI_SUCCESS) << name;
  }
}

}  // namespace
