// What twauth asks of the system: PAM authentication and the user and group
// databases. The program uses PamBackend; tests and the fuzzer use fakes.
#ifndef TW_HELPERS_TWAUTH_BACKEND_H
#define TW_HELPERS_TWAUTH_BACKEND_H

#include <cstdio>
#include <string>
#include <vector>

namespace twauth {

// Returned by steps that may end the helper: kGoOn, or the exit status.
constexpr int kGoOn = -1;

struct AuthOutcome {
  enum Kind {
    kAccepted,       // password right and account usable
    kRefused,        // answered "0" then "<code> <stage>: <text>"
    kUnrecoverable,  // answered "<code> unrecoverable <stage>: <text>", exit 1
    kFatal,          // `fatal` is written as it is, exit 1
  };
  Kind kind = kRefused;
  int code = 0;
  std::string stage;  // "pam_authenticate" or "pam_acct_mgmt"
  std::string text;   // PAM's text for `code`
  std::string fatal;  // whole message line for kFatal
};

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Checks `password` (NUL-terminated) for `user`. The backend must not keep
  // the password, nor any copy of it, after returning.
  virtual AuthOutcome authenticate(const std::string& user, const char* password) = 0;

  virtual bool userExists(const std::string& user) = 0;

  // Writes the whole answer to "user_groups" (status line and data lines) to
  // `out`; returns kGoOn, or the exit status when the helper must end.
  virtual int userGroups(const std::string& user, FILE* out) = 0;

  // False when the group is unknown.
  virtual bool groupMembers(const std::string& group, std::vector<std::string>* members) = 0;

  virtual std::vector<std::string> userList() = 0;
  virtual std::vector<GroupEntry> groupList() = 0;
};

}  // namespace twauth

#endif
