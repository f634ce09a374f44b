// Test fixture for the OCI layer: a database with one account (SCOTT/tiger)
// on the back-end the case runs on (a temporary SQLite file, or a database
// of its own on a throw-away PostgreSQL cluster), an environment with
// error/server/service/session handles, and helpers to log on and to run SQL
// through the C interface.
#ifndef TW_OCI_TEST_FIXTURE_H
#define TW_OCI_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oci.h"

enum class Backend { Sqlite, Postgres };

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

  // The back-end of the case; set before SetUp (the parameter of the
  // parameterised suites).
  Backend backend_ = Backend::Sqlite;
  std::string dir_;
  std::string db_;  // the attach name: the SQLite file, or the PostgreSQL URI
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
};

// A suite whose cases run on both back-ends (INSTANTIATE_BOTH). A case
// listed in `differs` (by its name, with the reason) is skipped on
// PostgreSQL: it exercises a documented difference of that back-end.
struct Difference {
  const char* test;
  const char* reason;
};
template <typename Base>
class OnBothBackends : public Base, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    this->backend_ = this->GetParam();
    if (this->backend_ == Backend::Postgres) {
      const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::string plain = std::string(name).substr(0, std::string(name).find('/'));
      for (const Difference& d : differences())
        if (plain == d.test) GTEST_SKIP() << d.reason;
    }
    Base::SetUp();
  }
  virtual std::vector<Difference> differences() const { return {}; }
};

std::string backendName(const ::testing::TestParamInfo<Backend>& info);

#define INSTANTIATE_BOTH(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values(Backend::Sqlite, Backend::Postgres), \
                           backendName)

#endif
