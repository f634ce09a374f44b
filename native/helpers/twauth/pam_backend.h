// The system backend of twauth: PAM service "twauth" for passwords, the
// user and group databases for the queries, and a child process that takes a
// user's identity to list its groups.
#ifndef TW_HELPERS_TWAUTH_PAM_BACKEND_H
#define TW_HELPERS_TWAUTH_PAM_BACKEND_H

#include <security/pam_appl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "backend.h"

namespace twauth {

class PamBackend : public Backend {
 public:
  // Starts PAM for service "twauth" with the initial user "nobody" and clears
  // PAM_TTY and PAM_RHOST. On failure returns null and sets *fatal to the
  // message line. `out` receives the messages of failures that end the
  // process from inside PAM's conversation.
  static std::unique_ptr<PamBackend> open(FILE* out, std::string* fatal);
  ~PamBackend() override;
  PamBackend(const PamBackend&) = delete;
  PamBackend& operator=(const PamBackend&) = delete;

  AuthOutcome authenticate(const std::string& user, const char* password) override;
  bool userExists(const std::string& user) override;
  int userGroups(const std::string& user, FILE* out) override;
  bool groupMembers(const std::string& group, std::vector<std::string>* members) override;
  std::vector<std::string> userList() override;
  std::vector<GroupEntry> groupList() override;

  // The user and password of the authentication in progress: the
  // conversation's application data. Public for the C callback only.
  struct AuthInfo {
    const char* user = nullptr;
    const char* passwd = nullptr;
    FILE* out = nullptr;
  };

 private:
  PamBackend() = default;

  AuthInfo auth_;
  pam_conv conv_{};
  pam_handle_t* hand_ = nullptr;
};

}  // namespace twauth

#endif
