// Connection-level behaviour of the OCI layer: attach, session begin against
// the accounts table, errors, attributes, version, break and the account tool.
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oci_fixture.h"

extern "C" sword tw_oci_header_check(void);

class OciSessionTest : public OnBothBackends<OciTest> {
 protected:
  // Cases about the SQLite back-end's own files.
  std::vector<Difference> differences() const override {
    return {
        {"ForeignOrDamagedDatabaseFileIsReportedAsTheFilesState",
         "damages a SQLite database file; a PostgreSQL attach names a server, not a file"},
        {"DatabaseFileDeletedWhileOpenFailsTheNextWrite",
         "deletes the SQLite database file; a PostgreSQL attach names a server, not a file"},
        {"AddUserToolStoresAnAccountFromStandardInput",
         "the tool writes a SQLite file's accounts table, which plays no part on PostgreSQL"},
    };
  }
};

INSTANTIATE_BOTH(OciSessionTest);

TEST_P(OciSessionTest, LogOnWithTheStoredAccountAndAnyCaseOfTheUserName) {
  EXPECT_EQ(logOnAs("SCOTT", "tiger", db_), OCI_SUCCESS) << errText();
  EXPECT_EQ(errCode(), 0);
  OCISession* got = nullptr;
  ASSERT_EQ(OCIAttrGet(svc_, OCI_HTYPE_SVCCTX, &got, nullptr, OCI_ATTR_SESSION, err_), OCI_SUCCESS);
  EXPECT_EQ(got, ses_);
  EXPECT_EQ(OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(OCIServerDetach(srv_, err_, OCI_DEFAULT), OCI_SUCCESS);
}

TEST_P(OciSessionTest, LogOnRefusalsAndTheirErrorRecords) {
  struct Case {
    const char* user;
    const char* password;
    bool otherDb;
    sb4 code;
    const char* text;
  } cases[] = {
      {"scott", "TIGER", false, 1017, "ORA-01017: invalid username/password; logon denied"},
      {"scott", "", false, 1017, "ORA-01017: invalid username/password; logon denied"},
      {"nobody", "tiger", false, 1017, "ORA-01017: invalid username/password; logon denied"},
      {"", "", false, 1017, "ORA-01017: invalid username/password; logon denied"},
      // A database without an account table admits nobody: there is no built-in password.
      {"scott", "tiger", true, 1017, "ORA-01017: invalid username/password; logon denied"},
  };
  std::string bare = dir_ + "/bare.db";
  FILE* f = fopen(bare.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The refusals follow a success that the process remembers.
  ASSERT_EQ(logOnAs("scott", "tiger", db_), OCI_SUCCESS) << errText();
  ASSERT_EQ(OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), OCI_SUCCESS);
  OCIServerDetach(srv_, err_, OCI_DEFAULT);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(logOnAs(c.user, c.password, c.otherDb ? bare : db_), OCI_ERROR);
    EXPECT_EQ(errCode(), c.code);
    EXPECT_EQ(errText(), c.text);
    // Only one record: the walk ends with OCI_NO_DATA.
    sb4 code = 0;
    EXPECT_EQ(OCIErrorGet(err_, 2, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR), OCI_NO_DATA);
    OCIServerDetach(srv_, err_, OCI_DEFAULT);
  }
}

// A file that is not a database, or a damaged one, is reported as the file's
// state (ORA-12154 with SQLite's reason and the path), never as a refused
// password.
TEST_P(OciSessionTest, ForeignOrDamagedDatabaseFileIsReportedAsTheFilesState) {
  std::string foreign = dir_ + "/foreign.db", damaged = dir_ + "/damaged.db";
  {
    std::ofstream f(foreign);
    for (int i = 0; i < 200; i++) f << "not a database at all. ";
  }
  {
    // The accounts live on the pages after the first (the schema).
    std::ifstream in(db_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 8192u);
    for (size_t i = 4096; i < bytes.size(); i++) bytes[i] = '\xff';
    std::ofstream out(damaged, std::ios::binary);
    out << bytes;
  }
  for (const std::string& path : {foreign, damaged}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(logOnAs("scott", "tiger", path), OCI_ERROR);
    EXPECT_EQ(errCode(), 12154) << errText();
    EXPECT_NE(errText().find(path), std::string::npos) << errText();
    OCIServerDetach(srv_, err_, OCI_DEFAULT);
  }
}

// A database file deleted (or moved away) while open: the next change, the
// commit of one begun before, and a definition are refused (ORA-01116)
// instead of going to a file no one can open again.
TEST_P(OciSessionTest, DatabaseFileDeletedWhileOpenFailsTheNextWrite) {
  logOn();
  exec("CREATE TABLE t (a NUMBER)");
  exec("INSERT INTO t VALUES (1)");  // a transaction begun before the deletion
  ASSERT_EQ(unlink(db_.c_str()), 0);
  EXPECT_EQ(OCITransCommit(svc_, err_, 0), OCI_ERROR);
  EXPECT_EQ(errCode(), 1116) << errText();
  EXPECT_NE(errText().find(db_), std::string::npos) << errText();
  ASSERT_EQ(OCITransRollback(svc_, err_, 0), OCI_SUCCESS) << errText();
  struct {
    const char* sql;
  } cases[] = {{"INSERT INTO t VALUES (2)"}, {"UPDATE t SET a = 3"}, {"CREATE TABLE u (b NUMBER)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(c.sql), OCI_ERROR);
    EXPECT_EQ(errCode(), 1116) << errText();
  }
  // Reading what is still open goes on.
  EXPECT_EQ(run("SELECT a FROM t"), OCI_SUCCESS) << errText();
}

TEST_P(OciSessionTest, AttachToAMissingFileFailsAndSessionBeginRepeatsTheReason) {
  // A file, or a server's socket, in a folder that does not exist. A SQLite
  // attach opens the file at once; a PostgreSQL attach only keeps the name,
  // and the session begin finds no server there.
  bool sqlite = backend_ == Backend::Sqlite;
  std::string missing = sqlite ? dir_ + "/none/x.db" : "pg:host=" + dir_ + "/none dbname=x";
  EXPECT_EQ(OCIServerAttach(srv_, err_, (const text*)missing.c_str(), (sb4)missing.size(), 0),
            sqlite ? OCI_ERROR : OCI_SUCCESS);
  if (sqlite) {
    EXPECT_EQ(errCode(), 12154);
  }
  EXPECT_EQ(logOnAs("scott", "tiger", missing), OCI_ERROR);
  EXPECT_EQ(errCode(), 12154);
  EXPECT_NE(errText().find(sqlite ? missing : dir_ + "/none"), std::string::npos) << errText();
  // The file is not created by a failed attach.
  EXPECT_NE(access((dir_ + "/none").c_str(), F_OK), 0);
}

TEST_P(OciSessionTest, ErrorTextIsCutToTheCallersBuffer) {
  logOnAs("scott", "bad", db_);
  text buf[10];
  memset(buf, 'x', sizeof buf);
  sb4 code = 0;
  ASSERT_EQ(OCIErrorGet(err_, 1, nullptr, &code, buf, 10, OCI_HTYPE_ERROR), OCI_SUCCESS);
  EXPECT_EQ(code, 1017);
  EXPECT_STREQ((char*)buf, "ORA-01017");
}

TEST_P(OciSessionTest, AttributesAreDispatchedOnHandleTypeAndNumber) {
  // Attribute 7 is OCI_ATTR_SESSION on a service context, 3 the
  // non-blocking mode on a server; neither exists on an error handle.
  ub1 mode = 157;
  ASSERT_EQ(OCIAttrGet(srv_, OCI_HTYPE_SERVER, &mode, nullptr, OCI_ATTR_NONBLOCKING_MODE, err_),
            OCI_SUCCESS);
  EXPECT_EQ(mode, 0);
  ub1 one = 1;
  ASSERT_EQ(OCIAttrSet(srv_, OCI_HTYPE_SERVER, &one, 0, OCI_ATTR_NONBLOCKING_MODE, err_),
            OCI_SUCCESS);
  ASSERT_EQ(OCIAttrGet(srv_, OCI_HTYPE_SERVER, &mode, nullptr, OCI_ATTR_NONBLOCKING_MODE, err_),
            OCI_SUCCESS);
  EXPECT_EQ(mode, 1);
  ub4 x = 0;
  EXPECT_EQ(OCIAttrGet(err_, OCI_HTYPE_ERROR, &x, nullptr, OCI_ATTR_SESSION, err_), OCI_ERROR);
  EXPECT_EQ(errCode(), 24315);
  // A handle passed with the wrong type is refused without diagnostics.
  EXPECT_EQ(OCIAttrGet(srv_, OCI_HTYPE_SVCCTX, &x, nullptr, OCI_ATTR_SERVER, err_),
            OCI_INVALID_HANDLE);
  EXPECT_EQ(OCIHandleAlloc(err_, (dvoid**)&x, OCI_HTYPE_STMT, 0, nullptr), OCI_INVALID_HANDLE);
}

TEST_P(OciSessionTest, ServerVersionAndBreakWithNothingRunning) {
  logOn();
  text buf[128] = {0};
  ASSERT_EQ(OCIServerVersion(svc_, err_, buf, sizeof buf, OCI_HTYPE_SVCCTX), OCI_SUCCESS);
  const char* prefix = backend_ == Backend::Sqlite ? "Tarnwick OCI 8 layer over SQLite 3."
                                                   : "Tarnwick OCI 8 layer over PostgreSQL ";
  EXPECT_EQ(std::string((char*)buf).rfind(prefix, 0), 0u) << buf;
  EXPECT_EQ(OCIBreak(svc_, err_), OCI_SUCCESS);
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(OCITransRollback(svc_, err_, OCI_DEFAULT), OCI_SUCCESS);
}

TEST_P(OciSessionTest, TransactionCallsNeedALoggedOnSession) {
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(errCode(), 3114);
  logOnAs("scott", "wrong", db_);
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(errCode(), 1012);
}

TEST_P(OciSessionTest, DetachEndsTheSessionsBegunOnThatServer) {
  // A session checked against one database must not let statements run on
  // the next database the server handle attaches to: that one's accounts
  // were never asked.
  std::string bare = dir_ + "/noaccounts.db";
  FILE* f = fopen(bare.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  logOn();
  ASSERT_EQ(OCIServerDetach(srv_, err_, OCI_DEFAULT), OCI_SUCCESS);
  ASSERT_EQ(OCIServerAttach(srv_, err_, (const text*)bare.c_str(), (sb4)bare.size(), OCI_DEFAULT),
            OCI_SUCCESS);
  EXPECT_EQ(run("CREATE TABLE intruder (a INTEGER)"), OCI_ERROR);
  EXPECT_EQ(errCode(), 1012);
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(errCode(), 1012);
  // The same database attached again needs a new session too.
  ASSERT_EQ(OCIServerDetach(srv_, err_, OCI_DEFAULT), OCI_SUCCESS);
  ASSERT_EQ(OCIServerAttach(srv_, err_, (const text*)db_.c_str(), (sb4)db_.size(), OCI_DEFAULT),
            OCI_SUCCESS);
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(errCode(), 1012);
  logOn();
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_SUCCESS) << errText();
}

TEST_P(OciSessionTest, UserMemoryComesWithTheHandle) {
  OCIStmt* st = nullptr;
  dvoid* mem = nullptr;
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st, OCI_HTYPE_STMT, 100, &mem), OCI_SUCCESS);
  ASSERT_NE(mem, nullptr);
  memset(mem, 0xab, 100);
  EXPECT_EQ(OCIHandleFree(st, OCI_HTYPE_STMT), OCI_SUCCESS);
}

TEST_P(OciSessionTest, AddUserToolStoresAnAccountFromStandardInput) {
  std::string fresh = dir_ + "/tool.db";
  std::string cmd = std::string("printf 'S3cret pw\\n' | ") + OCI_ADDUSER_PATH + " -i 3 '" + fresh +
                    "' alice > /dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(logOnAs("ALICE", "S3cret pw", fresh), OCI_SUCCESS) << errText();
  OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT);
  OCIServerDetach(srv_, err_, OCI_DEFAULT);
  EXPECT_EQ(logOnAs("alice", "S3cret", fresh), OCI_ERROR);
  // An empty password and a password on the command line are refused.
  std::string empty =
      std::string("printf '\\n' | ") + OCI_ADDUSER_PATH + " '" + fresh + "' bob 2> /dev/null";
  EXPECT_NE(system(empty.c_str()), 0);
  std::string extra =
      std::string(OCI_ADDUSER_PATH) + " '" + fresh + "' bob pw < /dev/null 2> /dev/null";
  EXPECT_NE(system(extra.c_str()), 0);
}

TEST_P(OciSessionTest, FreedSessionAndServerHandlesAreForgottenByTheServiceContext) {
  logOn();
  ASSERT_EQ(OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), OCI_SUCCESS);
  OCISession* got = ses_;
  OCIAttrGet(svc_, OCI_HTYPE_SVCCTX, &got, nullptr, OCI_ATTR_SESSION, err_);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(OCIHandleFree(ses_, OCI_HTYPE_SESSION), OCI_SUCCESS);
  ses_ = nullptr;
  ASSERT_EQ(OCIHandleFree(srv_, OCI_HTYPE_SERVER), OCI_SUCCESS);
  OCIServer* srv = srv_;
  OCIAttrGet(svc_, OCI_HTYPE_SVCCTX, &srv, nullptr, OCI_ATTR_SERVER, err_);
  EXPECT_EQ(srv, nullptr);
  srv_ = nullptr;
  EXPECT_EQ(OCITransCommit(svc_, err_, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(errCode(), 3114);
}

TEST(OciHeader, UsableFromC) { EXPECT_EQ(tw_oci_header_check(), OCI_SUCCESS); }
