// Account storage and password checks for session begin.
#include "accounts.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "sha256.h"
#include "system_random.h"

namespace tw::oci {
namespace {

// Checks and stores database account passwords as salted PBKDF2-SHA-256 hashes in an SQLite table,
// with a process-wide cache that skips the derivation for a password already proven. checkAccount
// reads the stored salt, hash and iteration count for the folded user name and builds a cache key
// from the database file, the user and the whole record. It tries LogonCache first; only on a miss
// does it derive, compare in constant time and remember a success. addAccount creates the table if
// needed and writes a fresh salt and hash. Secrets in temporary strings are zeroed before they are
// released.
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// Has no early exit: it ORs the XOR of every byte pair, so the time taken depends only on the
// length. Strings of different lengths return false at once.
bool sameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

// Overwrites a string that held a secret before it is released.
void wipe(std::string* s) {
  if (!s->empty()) {
    // Writing through a volatile pointer keeps the zeroing stores from being dropped as dead
    // writes before clear().
    volatile char* p = &(*s)[0];
    for (size_t i = 0; i < s->size(); i++) p[i] = 0;
  }
  s->clear();
}

// Counts full derivations for accountDerivations. It is atomic because checkAccount may run on
// many threads at once.
std::atomic<unsigned long> g_derivations{0};

// Passwords that passed the check in this process, as keyed digests. The key
// is drawn once from the kernel; without one nothing is remembered.
class LogonCache {
 public:
  static LogonCache& instance() {
    static LogonCache* c = new LogonCache;  // never destroyed: used until exit
    return *c;
  }

  // The digest is computed outside the lock. The result is false when there is no key or no entry
  // for this record, else it comes from a constant-time comparison of all 32 digest bytes.
  bool matches(const std::string& entry, const std::string& password) {
    Digest d;
    if (!tag(entry, password, &d)) return false;
    std::lock_guard<std::mutex> g(mu_);
    auto it = entries_.find(entry);
    if (it == entries_.end()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < d.size(); i++) diff |= (unsigned char)(d[i] ^ it->second[i]);
    return diff == 0;
  }

  void remember(const std::string& entry, const std::string& password) {
    Digest d;
    if (!tag(entry, password, &d)) return;
    std::lock_guard<std::mutex> g(mu_);
    // Bounded: an old entry makes room (it costs one derivation later).
    if (entries_.size() >= kMaxEntries && entries_.count(entry) == 0)
      entries_.erase(entries_.begin());
    // An existing entry is overwritten without eviction. A new entry arriving at 4096 entries
    // first erases whichever entry sorts first by key.
    entries_[entry] = d;
  }

 private:
  static constexpr size_t kMaxEntries = 4096;

  // If systemRandomBytes fails, haveKey_ stays false and tag always fails: matches returns false,
  // remember stores nothing, and every check derives in full.
  LogonCache() {
    std::string k;
    haveKey_ = systemRandomBytes(&k, key_.size());
    if (haveKey_) memcpy(key_.data(), k.data(), key_.size());
    wipe(&k);
  }

  // HMAC of the entry and the password: the entry binds the digest to one
  // stored record; the length prefix keeps the two parts apart.
  bool tag(const std::string& entry, const std::string& password, Digest* out) const {
    if (!haveKey_) return false;
    // With the length prefix, entry "ab" and password "c" give "2:abc", while entry "a" and
    // password "bc" give "1:abc", so the two splits never collide.
    std::string msg = std::to_string(entry.size()) + ':' + entry + password;
    *out = hmacSha256(key_.data(), key_.size(), msg.data(), msg.size());
    wipe(&msg);
    return true;
  }

  std::array<uint8_t, 32> key_{};
  bool haveKey_ = false;
  std::mutex mu_;
  std::map<std::string, Digest> entries_;
};

// Finalizes on every return path of the functions below; sqlite3_finalize on a null statement does
// nothing.
struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() { sqlite3_finalize(p); }
};

}  // namespace

// For quoted input "a""b" (six characters), i=1 takes a; i=2 takes a quote and skips the second
// one; i=4 takes b. The result is a"b. Unquoted names fold byte by byte through unsigned char.
std::string foldUserName(const std::string& user, bool toUpper) {
  size_t n = user.size();
  if (n >= 2 && user[0] == '"' && user[n - 1] == '"') {
    std::string u;
    for (size_t i = 1; i + 1 < n; i++) {
      u += user[i];
      if (user[i] == '"' && i + 2 < n && user[i + 1] == '"') i++;
    }
    return u;
  }
  std::string u = user;
  for (char& c : u)
    c = (char)(toUpper ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c));
  return u;
}

std::string normaliseUser(const std::string& user) { return foldUserName(user, true); }

bool checkAccount(sqlite3* db, const std::string& user, const std::string& password) {
  Stmt s;
  std::string sql =
      std::string("SELECT salt, hash, iterations FROM ") + kAccountsTable + " WHERE username = ?1";
  // A missing table makes prepare fail, and the check then returns false.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.p, nullptr) != SQLITE_OK) return false;
  std::string u = normaliseUser(user);
  sqlite3_bind_text(s.p, 1, u.data(), (int)u.size(), SQLITE_TRANSIENT);
  if (sqlite3_step(s.p) != SQLITE_ROW) return false;
  std::string salt((const char*)sqlite3_column_blob(s.p, 0), sqlite3_column_bytes(s.p, 0));
  std::string hash((const char*)sqlite3_column_blob(s.p, 1), sqlite3_column_bytes(s.p, 1));
  sqlite3_int64 iterations = sqlite3_column_int64(s.p, 2);
  // Out-of-range counts and hashes that are not 32 bytes are rejected before anything is derived
  // or cached. The bound also keeps the uint32_t cast below in range.
  if (iterations < 1 || iterations > 10000000 || hash.size() != kHashBytes) return false;
  // The entry names the database file and the whole stored record: a new
  // password (new salt and hash) or iteration count is a new entry.
  const char* file = sqlite3_db_filename(db, "main");
  // NUL separators keep the parts apart; an absent filename contributes an empty string.
  std::string entry = std::string(file ? file : "") + '\0' + u + '\0' +
                      std::to_string(salt.size()) + ':' + salt + hash + std::to_string(iterations);
  LogonCache& cache = LogonCache::instance();
  if (cache.matches(entry, password)) return true;
  g_derivations++;
  std::string got = pbkdf2Sha256(password, salt, (uint32_t)iterations, kHashBytes);
  bool ok = sameBytes(got, hash);
  wipe(&got);
  // Only a success is remembered, so a wrong password derives again every time.
  if (ok) cache.remember(entry, password);
  return ok;
}

unsigned long accountDerivations() { return g_derivations.load(); }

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
  // Without random bytes for the salt, no account is written.
  if (!systemRandomBytes(&salt, kSaltBytes)) return "no random bytes available";
  std::string hash = pbkdf2Sha256(password, salt, iterations, kHashBytes);
  Stmt s;
  std::string sql = std::string("INSERT OR REPLACE INTO ") + kAccountsTable +
                    " (username, salt, hash, iterations) VALUES (?1, ?2, ?3, ?4)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.p, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db);
  // Uses the same folding as checkAccount, so scott and SCOTT are stored under SCOTT.
  std::string u = normaliseUser(user);
  sqlite3_bind_text(s.p, 1, u.data(), (int)u.size(), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s.p, 2, salt.data(), (int)salt.size(), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s.p, 3, hash.data(), (int)hash.size(), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s.p, 4, iterations);
  // INSERT OR REPLACE on the username key replaces an existing account. The new salt and hash make
  // a new cache entry, so the old cached digest no longer matches.
  if (sqlite3_step(s.p) != SQLITE_DONE) return sqlite3_errmsg(db);
  return std::string();
}

}  // namespace tw::oci
