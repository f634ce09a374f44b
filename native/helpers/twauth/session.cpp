// Request dispatch and the answer formats of the twauth protocol.
#include "session.h"

#include <cerrno>
#include <cstring>

namespace twauth {
namespace {

// One row of the request table: a request name and the member that serves it, returning kGoOn to
// keep serving or an exit status.
struct RequestEntry {
  const char* name;
  int (Session::*handler)();
};

}  // namespace

int Session::run() {
  // The table order is the order requests are matched in; anything else is
  // an unknown request.
  using S = Session;
  static const RequestEntry kHandlers[] = {
      {"group_members", &S::handleGroupMembers}, {"group_list", &S::handleGroupList},
      {"user_auth", &S::handleUserAuth},         {"user_exists", &S::handleUserExists},
      {"user_groups", &S::handleUserGroups},     {"user_list", &S::handleUserList},
  };
  std::string request;
  for (;;) {
    ReadStatus st = in_->next(&request);
    if (st == ReadStatus::kEnd) return 0;
    if (st == ReadStatus::kError) {
      int err = errno;
      fprintf(out_, "%d read: %s", err, strerror(err));
      fflush(out_);
      return 1;
    }
    // An unmatched name is answered with an error and serving goes on.
    int (Session::*handler)() = &S::handleUnknown;
    for (const RequestEntry& e : kHandlers) {
      if (request == e.name) {
        handler = e.handler;
        break;
      }
    }
    int status = (this->*handler)();
    // Any status other than kGoOn ends the helper; the answer is flushed first.
    if (status != kGoOn) {
      fflush(out_);
      return status;
    }
  }
}

template <typename Line>
bool Session::readArgument(Line* line, int* status) {
  // The end of input in the middle of a request also fails with status 1, since the request is cut
  // off.
  ReadStatus st = in_->next(line);
  if (st == ReadStatus::kLine) return true;
  if (st == ReadStatus::kError) {
    int err = errno;
    fprintf(out_, "%d read: %s", err, strerror(err));
  } else {
    fputs("1 weird: partial request read\n", out_);
  }
  *status = 1;
  return false;
}

int Session::handleUserAuth() {
  std::string user;
  SecretBuffer password;  // wiped whenever it grows and when it ends
  int status = kGoOn;
  // The password is read straight into wiping storage, never into a std::string.
  if (!readArgument(&user, &status) || !readArgument(&password, &status)) {
    // The read-ahead block may hold password bytes whether or not both lines were read, so it is
    // wiped on this path too.
    in_->forgetConsumed();
    return status;
  }
  in_->forgetConsumed();
  AuthOutcome r = backend_->authenticate(user, password.c_str());
  password.clear();
  // A first line of 0 means the request was served; a refused password still answers 0, then the
  // PAM code, stage and text on the second line.
  switch (r.kind) {
    case AuthOutcome::kAccepted:
      fputs("0\n0\n", out_);
      return kGoOn;
    case AuthOutcome::kRefused:
      fprintf(out_, "0\n%d %s: %s\n", r.code, r.stage.c_str(), r.text.c_str());
      return kGoOn;
    // Only these two outcomes end the helper, with status 1.
    case AuthOutcome::kUnrecoverable:
      fprintf(out_, "%d unrecoverable %s: %s\n", r.code, r.stage.c_str(), r.text.c_str());
      return 1;
    case AuthOutcome::kFatal:
      fputs(r.fatal.c_str(), out_);
      return 1;
  }
  return 1;
}

int Session::handleUserExists() {
  std::string user;
  int status = kGoOn;
  if (!readArgument(&user, &status)) return status;
  fputs(backend_->userExists(user) ? "0\n" : "1\n", out_);
  return kGoOn;
}

int Session::handleUserGroups() {
  std::string user;
  int status = kGoOn;
  if (!readArgument(&user, &status)) return status;
  fflush(out_);  // nothing buffered may be written twice by a child process
  // The backend's own return is passed on, so a failed child ends the helper with that status.
  return backend_->userGroups(user, out_);
}

int Session::handleGroupMembers() {
  std::string group;
  int status = kGoOn;
  if (!readArgument(&group, &status)) return status;
  std::vector<std::string> members;
  // An unknown group is an answer, not a failure: serving goes on.
  if (!backend_->groupMembers(group, &members)) {
    fputs("1 group not found\n", out_);
    return kGoOn;
  }
  fputs("0\n", out_);
  for (const std::string& m : members) fprintf(out_, "%s\n", m.c_str());
  // The empty line ends the member list.
  fputs("\n", out_);
  return kGoOn;
}

int Session::handleUserList() {
  std::vector<std::string> users = backend_->userList();
  fputs("0\n", out_);
  for (const std::string& u : users) fprintf(out_, "%s\n", u.c_str());
  fputs("\n", out_);
  return kGoOn;
}

int Session::handleGroupList() {
  std::vector<GroupEntry> groups = backend_->groupList();
  fputs("0\n", out_);
  // Each group is its name, its members, then an empty line; a last empty line ends the list, so
  // no groups gives "0", then an empty line.
  for (const GroupEntry& g : groups) {
    fprintf(out_, "%s\n", g.name.c_str());
    for (const std::string& m : g.members) fprintf(out_, "%s\n", m.c_str());
    fputs("\n", out_);
  }
  fputs("\n", out_);
  return kGoOn;
}

int Session::handleUnknown() {
  fputs("1 unknown request type\n", out_);
  return kGoOn;
}

}  // namespace twauth
