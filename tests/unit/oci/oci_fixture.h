// Test fixture for the OCI layer: a temporary SQLite database with one
// account, an environment with error/server/service/session handles, and
// helpers to log on and to run SQL through the C interface.
#ifndef TW_OCI_TEST_FIXTURE_H
#define TW_OCI_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "oci.h"

class OciTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Error number and text of the first record of `err_`.
  sb4 errCode();
  std::string errText();

  // Attaches to the fixture database and begins a session as SCOTT/tiger.
  void logOn();
  sword logOnAs(const char* user, const char* password, const std::string& dbPath);
  // Runs one statement (no binds) and expects success.
  void exec(const std::string& sql);
  // Runs a statement and returns the status of its execute.
  sword run(const std::string& sql, ub4 mode = OCI_DEFAULT);
  // Counts the rows of a table through a second, independent connection.
  long countRows(const std::string& table);

  std::string dir_;
  std::string db_;
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
};

#endif
