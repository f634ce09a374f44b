// twauth: the server's PAM helper. Reads requests on standard input and
// answers on standard output until its input ends.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "line_reader.h"
#include "pam_backend.h"
#include "session.h"

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    printf(
        "usage: %s\n"
        "Answers the Tarnwick server's requests (user_auth, user_exists, user_groups,\n"
        "group_members, user_list, group_list) on standard input and output, using\n"
        "the PAM service twauth. See twauth(8).\n",
        argv[0]);
    return 0;
  }
  // Each answer line must reach the server as soon as it is written.
  if (setvbuf(stdout, nullptr, _IOLBF, 0) != 0) {
    printf("1 setvbuf: %s\n", strerror(errno));
    return 1;
  }
  // Input is read with read(2) by the LineReader; stdio's stdin is unused.
  std::string fatal;
  auto backend = twauth::PamBackend::open(stdout, &fatal);
  if (!backend) {
    fputs(fatal.c_str(), stdout);
    fflush(stdout);
    return 1;
  }
  twauth::FdSource source(STDIN_FILENO);
  twauth::LineReader in(&source);
  twauth::Session session(&in, stdout, backend.get());
  int status = session.run();
  backend.reset();
  fflush(stdout);
  return status;
}
