// Feeds arbitrary bytes to the launcher's HTTP client as a server's answer:
// header block parsing, header look-ups and the body reads that follow.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "URL.h"
#include "debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size)) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  shutdown(sv[1], SHUT_WR);
  try {
    URL u("http://h:7001/drp-exports/app/index.xml");
    u.adoptSocket(sv[0]);
    if (u.parseHeaders() == 0) {
      (void)u.getStatus();
      (void)u.getContentLength();
      (void)u.getHeader("content-type");
      for (int i = 0; u.getHeader(i) != nullptr; ++i) (void)u.getHeaderValue(i);
      char buf[512];
      while (u.read(buf, sizeof buf) > 0) {
      }
    }
  } catch (const NebError&) {
  }
  close(sv[1]);
  return 0;
}
