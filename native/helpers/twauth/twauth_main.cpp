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

int main() {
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
