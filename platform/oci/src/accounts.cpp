// Account storage and password checks for session begin.
#include "accounts.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>

#include "sha256.h"

namespace tw::oci {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

bool randomBytes(std::string* out, size_t n) {
  out->assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(&(*out)[got], n - got, 0);
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

bool sameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() { sqlite3_finalize(p); }
};

}  // namespace

std::string normaliseUser(const std::string& user) {
  std::string u = user;
  for (char& c : u) c = (char)std::toupper((unsigned char)c);
  return u;
}

bool checkAccount(sqlite3* db, const std::string& user, const std::string& password) {
  Stmt s;
  std::string sql = std::string("SELECT salt, hash, iterations FROM ") + kAccountsTable +
                    " WHERE username = ?1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.p, nullptr) != SQLITE_OK) return false;
  std::string u = normaliseUser(user);
  sqlite3_bind_text(s.p, 1, u.data(), (int)u.size(), SQLITE_TRANSIENT);
  if (sqlite3_step(s.p) != SQLITE_ROW) return false;
  std::string salt((const char*)sqlite3_column_blob(s.p, 0), sqlite3_column_bytes(s.p, 0));
  std::string hash((const char*)sqlite3_column_blob(s.p, 1), sqlite3_column_bytes(s.p, 1));
  sqlite3_int64 iterations = sqlite3_column_int64(s.p, 2);
  if (iterations < 1 || iterations > 10000000 || hash.size() != kHashBytes) return false;
  std::string got = pbkdf2Sha256(password, salt, (uint32_t)iterations, kHashBytes);
  return sameBytes(got, hash);
}

std::string addAccount(sqlite3* db, const std::string& user, const std::string& password,
                       unsigned iterations) {
  if (user.empty()) return "empty user name";
  if (iterations < 1) return "iterations must be at least 1";
  std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + kAccountsTable +
                       " (username TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL,"
                       " iterations INTEGER NOT NULL)";
  char* err = nullptr;
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : "cannot create the account table";
    sqlite3_free(err);
    return why;
  }
  std::string salt;
  if (!randomBytes(&salt, kSaltBytes)) return "no random bytes available";
  std::string hash = pbkdf2Sha256(password, salt, iterations, kHashBytes);
  Stmt s;
  std::string sql = std::string("INSERT OR REPLACE INTO ") + kAccountsTable +
                    " (username, salt, hash, iterations) VALUES (?1, ?2, ?3, ?4)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.p, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db);
  std::string u = normaliseUser(user);
  sqlite3_bind_text(s.p, 1, u.data(), (int)u.size(), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s.p, 2, salt.data(), (int)salt.size(), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s.p, 3, hash.data(), (int)hash.size(), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s.p, 4, iterations);
  if (sqlite3_step(s.p) != SQLITE_DONE) return sqlite3_errmsg(db);
  return std::string();
}

}  // namespace tw::oci
