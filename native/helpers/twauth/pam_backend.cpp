// PAM, passwd/group databases and the user_groups child process.
#include "pam_backend.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace twauth {
namespace {

// Answers every message PAM sends, whatever its kind, with the password of
// the authentication in progress. The answer array belongs to PAM afterwards.
extern "C" int pam_converse(int num_msg, const struct pam_message** /*msg*/,
                            struct pam_response** resp, void* appdata_ptr) {
  auto* auth = static_cast<PamBackend::AuthInfo*>(appdata_ptr);
  // Some modules send informational messages without asking for an answer.
  if (resp == nullptr) return PAM_SUCCESS;
  *resp = nullptr;
  if (num_msg <= 0) return PAM_CONV_ERR;
  auto* answers =
      static_cast<pam_response*>(calloc(static_cast<size_t>(num_msg), sizeof(pam_response)));
  if (answers == nullptr) {
    int err = errno;
    fprintf(auth->out, "%d calloc: %s", err, strerror(err));
    fflush(auth->out);
    exit(1);
  }
  for (int i = 0; i < num_msg; ++i) {
    answers[i].resp_retcode = 0;
    answers[i].resp = strdup(auth->passwd ? auth->passwd : "");
    if (answers[i].resp == nullptr) {
      int err = errno;
      fprintf(auth->out, "%d calloc: %s", err, strerror(err));
      fflush(auth->out);
      exit(1);
    }
  }
  *resp = answers;
  return PAM_SUCCESS;
}

// Failures of pam_authenticate that mean the PAM stack itself is broken,
// not that this user was refused: twauth gives up on them.
bool unrecoverable(int code) {
  switch (code) {
    case PAM_OPEN_ERR:
    case PAM_SYMBOL_ERR:
    case PAM_SERVICE_ERR:
    case PAM_SYSTEM_ERR:
    case PAM_BUF_ERR:
    case PAM_CONV_ERR:
    case PAM_ABORT:
      return true;
    default:
      return false;
  }
}

// The child side of user_groups: take the user's identity, then list the
// process's groups. Never returns.
[[noreturn]] void listGroupsAs(const std::string& name, uid_t uid, gid_t gid, FILE* out) {
  // Give the child the user's own supplementary groups first, so that the
  // list is the user's and not the helper's. Without the privilege for it
  // (a helper run as that same user) the process's groups already are them.
  (void)initgroups(name.c_str(), gid);
  if (setuid(uid) != 0) {
    int err = errno;
    fprintf(out, "%d setuid(\"%s\"): %s\n", err, name.c_str(), strerror(err));
    fflush(out);
    _exit(1);
  }
  errno = 0;
  long max = sysconf(_SC_NGROUPS_MAX);
  if (max < 0) {
    int err = errno ? errno : EINVAL;
    fprintf(out, "%d sysconf: %s\n", err, strerror(err));
    fflush(out);
    _exit(1);
  }
  std::vector<gid_t> ids(static_cast<size_t>(max) + 1);
  int n = getgroups(static_cast<int>(max), ids.data());
  if (n < 0) {
    int err = errno;
    fprintf(out, "%d getgroups(%ld): %s\n", err, max, strerror(err));
    fflush(out);
    _exit(1);
  }
  fprintf(out, "0\n%d\n", n);
  for (int i = 0; i < n; ++i) {
    struct group* g = getgrgid(ids[static_cast<size_t>(i)]);
    if (g != nullptr && g->gr_name != nullptr) {
      fprintf(out, "%s\n", g->gr_name);
    } else {
      fprintf(out, "%lu\n", static_cast<unsigned long>(ids[static_cast<size_t>(i)]));
    }
  }
  fflush(out);
  _exit(0);
}

}  // namespace

std::unique_ptr<PamBackend> PamBackend::open(FILE* out, std::string* fatal) {
  std::unique_ptr<PamBackend> b(new PamBackend());
  b->auth_.out = out;
  b->conv_.conv = pam_converse;
  b->conv_.appdata_ptr = &b->auth_;
  char line[512];
  int rc = pam_start("twauth", "nobody", &b->conv_, &b->hand_);
  if (rc != PAM_SUCCESS) {
    snprintf(line, sizeof line, "1 pam_start: %s\n", pam_strerror(b->hand_, rc));
    *fatal = line;
    return nullptr;
  }
  rc = pam_set_item(b->hand_, PAM_TTY, nullptr);
  if (rc != PAM_SUCCESS) {
    snprintf(line, sizeof line, "1 pam_set_item(PAM_TTY): %s\n", pam_strerror(b->hand_, rc));
    *fatal = line;
    return nullptr;
  }
  rc = pam_set_item(b->hand_, PAM_RHOST, nullptr);
  if (rc != PAM_SUCCESS) {
    snprintf(line, sizeof line, "1 pam_set_item(PAM_RHOST): %s\n", pam_strerror(b->hand_, rc));
    *fatal = line;
    return nullptr;
  }
  return b;
}

PamBackend::~PamBackend() {
  if (hand_ != nullptr) pam_end(hand_, PAM_SUCCESS);
}

AuthOutcome PamBackend::authenticate(const std::string& user, const char* password) {
  AuthOutcome r;
  int rc = pam_set_item(hand_, PAM_USER, user.c_str());
  if (rc != PAM_SUCCESS) {
    r.kind = AuthOutcome::kFatal;
    r.fatal = "1 pam_set_item(PAM_USER, " + user + "): " + pam_strerror(hand_, rc) + "\n";
    return r;
  }
  auth_.user = user.c_str();
  auth_.passwd = password;
  rc = pam_authenticate(hand_, 0);
  r.stage = "pam_authenticate";
  // A right password is not enough: the account must also be usable
  // (not expired, not locked, allowed for this service).
  if (rc == PAM_SUCCESS) {
    rc = pam_acct_mgmt(hand_, 0);
    r.stage = "pam_acct_mgmt";
  }
  auth_.user = nullptr;
  auth_.passwd = nullptr;
  r.code = rc;
  r.text = pam_strerror(hand_, rc);
  if (rc == PAM_SUCCESS) {
    r.kind = AuthOutcome::kAccepted;
  } else if (r.stage == "pam_authenticate" && unrecoverable(rc)) {
    r.kind = AuthOutcome::kUnrecoverable;
  } else {
    r.kind = AuthOutcome::kRefused;
  }
  return r;
}

bool PamBackend::userExists(const std::string& user) { return getpwnam(user.c_str()) != nullptr; }

int PamBackend::userGroups(const std::string& user, FILE* out) {
  struct passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) {
    fprintf(out, "1 getpwnam(%s): no entry\n", user.c_str());
    return kGoOn;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const std::string name = pw->pw_name;
  fflush(out);
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    fprintf(out, "%d fork: %s\n", err, strerror(err));
    return 1;
  }
  if (pid == 0) listGroupsAs(name, uid, gid, out);
  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    int err = errno;
    fprintf(out, "%d waitpid(%d): %s\n", err, static_cast<int>(pid), strerror(err));
    return 1;
  }
  if (WIFSIGNALED(status)) {
    fprintf(out, "1 child unexpectedly killed with signal %d\n", WTERMSIG(status));
    return 1;
  }
  if (!WIFEXITED(status)) {
    fputs("1 the world is insane\n", out);
    return 1;
  }
  return WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : kGoOn;
}

bool PamBackend::groupMembers(const std::string& group, std::vector<std::string>* members) {
  struct group* g = getgrnam(group.c_str());
  if (g == nullptr) return false;
  for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) members->push_back(*m);
  return true;
}

std::vector<std::string> PamBackend::userList() {
  std::vector<std::string> users;
  setpwent();
  while (struct passwd* pw = getpwent()) users.push_back(pw->pw_name);
  endpwent();
  return users;
}

std::vector<GroupEntry> PamBackend::groupList() {
  std::vector<GroupEntry> groups;
  setgrent();
  while (struct group* g = getgrent()) {
    GroupEntry e;
    e.name = g->gr_name;
    for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) e.members.push_back(*m);
    groups.push_back(std::move(e));
  }
  endgrent();
  return groups;
}

}  // namespace twauth
