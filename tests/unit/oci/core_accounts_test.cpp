// Password checks of database accounts, and the process's memory of
// passwords that already passed: accepted without a second derivation, never
// for a wrong password, and forgotten when the stored record changes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"

namespace {

using tw::oci::accountDerivations;
using tw::oci::addAccount;
using tw::oci::checkAccount;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ociaccountsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    db_ = open(dir_ + "/a.db");
    ASSERT_EQ(addAccount(db_, "scott", "tiger", 50), "");
  }
  void TearDown() override {
    sqlite3_close(db_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
  }
  sqlite3* open(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    return db;
  }
  // Runs the check and reports how many full derivations it took.
  bool check(sqlite3* db, const char* user, const char* pw, unsigned long* derivations) {
    unsigned long before = accountDerivations();
    bool ok = checkAccount(db, user, pw);
    *derivations = accountDerivations() - before;
    return ok;
  }

  std::string dir_;
  sqlite3* db_ = nullptr;
};

TEST_F(AccountsTest, RememberedPasswordSkipsTheDerivationAndWrongOnesNeverDo) {
  unsigned long n = 0;
  EXPECT_TRUE(check(db_, "scott", "tiger", &n));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(check(db_, "SCOTT", "tiger", &n));  // user names ignore case
  EXPECT_EQ(n, 0u);
  // Wrong passwords after a remembered success: refused, each one derived.
  for (const char* wrong : {"Tiger", "tige", "tiger ", "", "tigertiger"}) {
    EXPECT_FALSE(check(db_, "scott", wrong, &n)) << wrong;
    EXPECT_EQ(n, 1u) << wrong;
  }
  EXPECT_TRUE(check(db_, "scott", "tiger", &n));
  EXPECT_EQ(n, 0u);
  // An unknown user is refused without any derivation at all.
  EXPECT_FALSE(check(db_, "nobody", "tiger", &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(AccountsTest, ChangedAccountRecordIsCheckedAfresh) {
  unsigned long n = 0;
  ASSERT_TRUE(check(db_, "scott", "tiger", &n));
  ASSERT_TRUE(check(db_, "scott", "tiger", &n));
  ASSERT_EQ(n, 0u);
  // New password: the old one is refused, the new one derived once.
  ASSERT_EQ(addAccount(db_, "scott", "lion", 50), "");
  EXPECT_FALSE(check(db_, "scott", "tiger", &n));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(check(db_, "scott", "lion", &n));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(check(db_, "scott", "lion", &n));
  EXPECT_EQ(n, 0u);
  // The same password stored again (fresh salt) is a new record too.
  ASSERT_EQ(addAccount(db_, "scott", "lion", 60), "");
  EXPECT_TRUE(check(db_, "scott", "lion", &n));
  EXPECT_EQ(n, 1u);
  // The hash column itself altered: the remembered digest no longer applies.
  ASSERT_EQ(
      sqlite3_exec(db_, "UPDATE oci_accounts SET hash = zeroblob(32)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_FALSE(check(db_, "scott", "lion", &n));
  EXPECT_EQ(n, 1u);
}

TEST_F(AccountsTest, AnotherDatabaseWithTheSameAccountIsNotTrustedFromTheFirst) {
  unsigned long n = 0;
  ASSERT_TRUE(check(db_, "scott", "tiger", &n));
  // A copy of the file holds the very same record: still its own entry.
  ASSERT_EQ(system(("cp '" + dir_ + "/a.db' '" + dir_ + "/b.db'").c_str()), 0);
  sqlite3* other = open(dir_ + "/b.db");
  EXPECT_TRUE(check(other, "scott", "tiger", &n));
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(check(other, "scott", "wrong", &n));
  EXPECT_EQ(n, 1u);
  sqlite3_close(other);
}

TEST_F(AccountsTest, ConcurrentChecksAgree) {
  ASSERT_EQ(addAccount(db_, "adams", "apple", 50), "");
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0), bad(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      sqlite3* db = nullptr;
      if (sqlite3_open((dir_ + "/a.db").c_str(), &db) != SQLITE_OK) return;
      for (int i = 0; i < 50; i++) {
        const char* user = (i + t) % 2 ? "scott" : "adams";
        const char* right = (i + t) % 2 ? "tiger" : "apple";
        good[t] += checkAccount(db, user, right) ? 1 : 0;
        bad[t] += checkAccount(db, user, "pear") ? 0 : 1;
      }
      sqlite3_close(db);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; t++) {
    EXPECT_EQ(good[t], 50) << t;
    EXPECT_EQ(bad[t], 50) << t;
  }
}

}  // namespace
