// The twauth request loop: reads requests from a LineReader, answers them on
// a stdio stream, and asks a Backend for the facts.
#ifndef TW_HELPERS_TWAUTH_SESSION_H
#define TW_HELPERS_TWAUTH_SESSION_H

#include <cstdio>
#include <string>

#include "backend.h"
#include "line_reader.h"

namespace twauth {

class Session {
 public:
  // Borrows all three; they must outlive the session.
  Session(LineReader* in, FILE* out, Backend* backend) : in_(in), out_(out), backend_(backend) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves requests until the input ends (returns 0) or a failure ends the
  // helper (returns its exit status, after writing its message).
  int run();

 private:
  // Reads one argument line of a request; on failure writes the message and
  // sets *status to the exit status.
  template <typename Line>
  bool readArgument(Line* line, int* status);

  int handleGroupMembers();
  int handleGroupList();
  int handleUserAuth();
  int handleUserExists();
  int handleUserGroups();
  int handleUserList();
  int handleUnknown();

  LineReader* in_;
  FILE* out_;
  Backend* backend_;
};

}  // namespace twauth

#endif
