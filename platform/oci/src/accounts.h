// Database accounts: the table of user names with salted PBKDF2-SHA-256
// password hashes that a session begin is checked against, and the helper
// that adds or replaces an account (used by the oci-adduser tool).
#ifndef TW_OCI_ACCOUNTS_H
#define TW_OCI_ACCOUNTS_H

#include <sqlite3.h>

#include <string>

namespace tw::oci {

constexpr const char* kAccountsTable = "oci_accounts";
constexpr unsigned kDefaultIterations = 10000;

// User names follow Oracle's rule for names on both back-ends: a name
// without quotes is case-insensitive (folded to upper case when `toUpper`,
// else to lower case: the case a server folds unquoted names to), and a name
// in double quotes is taken exactly, without its quotes ("" inside stands
// for one quote).
std::string foldUserName(const std::string& user, bool toUpper);
// Accounts are stored and compared as foldUserName(user, true) gives them.
std::string normaliseUser(const std::string& user);

// True when the account exists and the password matches. No account table,
// an unknown user and a wrong password all give false.
//
// A password that passed the full derivation is remembered for the process
// as an HMAC-SHA-256 under a random per-process key, filed under the
// database file, the user and the stored salt, hash and iteration count; the
// same password for the same stored record is then accepted by comparing
// that digest (in constant time) instead of deriving again, so a pool that
// logs on often pays the derivation once. A password that does not match the
// remembered digest always pays the full derivation, and a changed account
// record is a different entry. Thread safe.
bool checkAccount(sqlite3* db, const std::string& user, const std::string& password);

// Full password derivations run by checkAccount in this process (for tests).
unsigned long accountDerivations();

// Creates the table when missing and stores the account with a fresh random
// salt. Returns an empty string on success, else the reason.
std::string addAccount(sqlite3* db, const std::string& user, const std::string& password,
                       unsigned iterations = kDefaultIterations);

}  // namespace tw::oci

#endif
