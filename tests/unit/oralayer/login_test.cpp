// Logon and logoff of a connection record against a real SQLite database
// through the OCI layer. Handle allocation is counted by wrapping the OCI
// layer's own functions, so that the test sees which session handles the
// record frees.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support8.h"

namespace {
int g_sessionAllocs = 0;
int g_sessionFrees = 0;

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type, size_t xtramem_sz,
                                dvoid** usrmempp) {
  static auto real = next<sword (*)(const dvoid*, dvoid**, ub4, size_t, dvoid**)>("OCIHandleAlloc");
  if (type == OCI_HTYPE_SESSION) g_sessionAllocs++;
  return real(parenth, hndlpp, type, xtramem_sz, usrmempp);
}

extern "C" sword OCIHandleFree(dvoid* hndlp, ub4 type) {
  static auto real = next<sword (*)(dvoid*, ub4)>("OCIHandleFree");
  if (type == OCI_HTYPE_SESSION) g_sessionFrees++;
  return real(hndlp, type);
}

namespace {

class OralayerLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/oralayer-login-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    db_ = dir_ + "/login.db";
    std::string cmd = "echo tiger | timeout 60 " OCI_ADDUSER " -i 1 " + db_ + " scott >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    OCIInitialize(OCI_THREADED, nullptr, nullptr, nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
  }
  void SetUp() override {
    ld_.construct();
    g_sessionAllocs = g_sessionFrees = 0;
  }
  void TearDown() override {
    // The library never frees its records; the test frees the environment,
    // which owns every handle allocated from it.
    OCIHandleFree(ld_.envhp, OCI_HTYPE_ENV);
    delete &ld_;
  }

  sword login(const char* password) { return ld_.login("scott", password, db_.c_str()); }

  static std::string dir_;
  static std::string db_;
  ldadata& ld_ = *new ldadata;
};
std::string OralayerLogin::dir_;
std::string OralayerLogin::db_;

TEST_F(OralayerLogin, LogoffWithoutLogonLeavesNoSession) {
  EXPECT_EQ(ld_.logoff(), 0);
  EXPECT_EQ(ld_.usrhp, nullptr);
  EXPECT_EQ(g_sessionAllocs, 0);
}

TEST_F(OralayerLogin, EndedSessionIsFreedByTheNextLogon) {
  for (int i = 0; i < 3; i++) {
    ld_.autocommit = 1;
    ASSERT_EQ(login("tiger"), OCI_SUCCESS) << i;
    EXPECT_EQ(ld_.autocommit, 0);
    EXPECT_EQ(ld_.status, OCI_SUCCESS);
    ld_.autocommit = 1;
    EXPECT_EQ(ld_.logoff(), 0);
    EXPECT_EQ(ld_.autocommit, 0);
    EXPECT_NE(ld_.usrhp, nullptr);  // kept until the next logon
  }
  EXPECT_EQ(g_sessionAllocs, 3);
  EXPECT_EQ(g_sessionFrees, 2);
}

TEST_F(OralayerLogin, FailedLogonsDoNotPileUpSessions) {
  for (int i = 0; i < 3; i++) EXPECT_NE(login("wrong"), OCI_SUCCESS);
  EXPECT_EQ(g_sessionAllocs, 3);
  EXPECT_EQ(g_sessionFrees, 2);
  ASSERT_EQ(login("tiger"), OCI_SUCCESS);
  EXPECT_EQ(g_sessionFrees, 3);
  ub4 size = 0;
  OCISession* current = nullptr;
  OCIAttrGet(ld_.svchp, OCI_HTYPE_SVCCTX, &current, &size, OCI_ATTR_SESSION, ld_.errhp);
  EXPECT_EQ(current, ld_.usrhp);
  EXPECT_EQ(OCITransCommit(ld_.svchp, ld_.errhp, OCI_DEFAULT), OCI_SUCCESS);
  ld_.logoff();
}

// Logging on again without a logoff ends and frees the session it replaces,
// so that a pooled record that is logged on over and over keeps one session.
TEST_F(OralayerLogin, SecondLogonFreesTheSessionItReplaces) {
  ASSERT_EQ(login("tiger"), OCI_SUCCESS);
  for (int i = 0; i < 20; i++) ASSERT_EQ(login("tiger"), OCI_SUCCESS) << i;
  EXPECT_EQ(g_sessionAllocs, 21);
  EXPECT_EQ(g_sessionFrees, 20);
  ub4 size = 0;
  OCISession* current = nullptr;
  OCIAttrGet(ld_.svchp, OCI_HTYPE_SVCCTX, &current, &size, OCI_ATTR_SESSION, ld_.errhp);
  EXPECT_EQ(current, ld_.usrhp);
  EXPECT_EQ(OCITransCommit(ld_.svchp, ld_.errhp, OCI_DEFAULT), OCI_SUCCESS);
  ld_.logoff();
  EXPECT_EQ(g_sessionFrees, 20);
  ASSERT_EQ(login("tiger"), OCI_SUCCESS);  // frees the one ended by logoff
  EXPECT_EQ(g_sessionFrees, 21);
  ld_.logoff();
}

// A failed second logon frees its own handle and leaves the record on the
// session that is still live.
TEST_F(OralayerLogin, FailedSecondLogonKeepsTheLiveSession) {
  ASSERT_EQ(login("tiger"), OCI_SUCCESS);
  OCISession* first = ld_.usrhp;
  EXPECT_NE(login("wrong"), OCI_SUCCESS);
  sb4 code = 0;
  OCIErrorGet(ld_.errhp, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
  EXPECT_EQ(code, 1017);
  EXPECT_EQ(ld_.usrhp, first);
  EXPECT_EQ(g_sessionAllocs, 2);
  EXPECT_EQ(g_sessionFrees, 1);
  EXPECT_EQ(OCITransCommit(ld_.svchp, ld_.errhp, OCI_DEFAULT), OCI_SUCCESS);
  ld_.logoff();
  // The session was ended by the logoff: a commit now finds none.
  EXPECT_NE(OCITransCommit(ld_.svchp, ld_.errhp, OCI_DEFAULT), OCI_SUCCESS);
}

}  // namespace
