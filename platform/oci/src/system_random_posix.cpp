// Random bytes on Linux: getrandom, or /dev/urandom where the call is missing.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "system_random.h"

namespace tw::oci {
namespace {

// Fills *out in a loop because getrandom may return fewer bytes than asked; EINTR retries, while
// any other error, such as the call being absent, returns false.
bool getrandomBytes(std::string* out, size_t n) {
  out->assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(&(*out)[got], n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

bool urandomBytes(std::string* out, size_t n) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  out->assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, &(*out)[got], n - got);
    if (r < 0 && errno == EINTR) continue;
    // A read of zero bytes or an error leaves got below n, so the result is false.
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  return got == n;
}

}  // namespace

bool systemRandomBytes(std::string* out, size_t n) {
  // The fallback reassigns *out, so a partial fill by getrandom is discarded.
  return getrandomBytes(out, n) || urandomBytes(out, n);
}

}  // namespace tw::oci
