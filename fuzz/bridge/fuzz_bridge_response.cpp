// Fuzzes the response header parsing of the bridges' connection: the bytes
// a server sends come in through a socket pair; the header block limits, the
// status line check, the dropping of interim responses, the Content-Length
// check and the decoding of a chunked body must hold whatever arrives.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <cstring>

#include "URL.h"
#include "chunked.h"
#include "load_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;  // stays within the socket buffer
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 18;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(sv[1], data + off, size - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  {
    URL url("127.0.0.1", "/", 80);
    url.adopt(sv[0]);
    if (url.parseHeaders() == 0) {
      if (url.getHeaderLen() < 4) __builtin_trap();
      // Only a final status of an HTTP/1.x status line is ever relayed.
      int status = url.getStatus();
      if (!((status >= 200 && status <= 599) || status == 999)) __builtin_trap();
      for (int i = 1; url.getHeader(i) != nullptr; ++i) {
        // No line end survives inside a stored header.
        if (std::strpbrk(url.getHeader(i), "\r\n") != nullptr ||
            std::strpbrk(url.getHeaderValue(i), "\r\n") != nullptr)
          __builtin_trap();
      }
      int lines = 0;
      for (int i = 0; url.getHeader(i) != nullptr; ++i) {
        ++lines;
        long length = -1;
        // A length is either refused or plain digits within a long.
        if (parseContentLength(url.getHeaderValue(i), &length) && length < 0) __builtin_trap();
      }
      if (lines > URL::kMaxHeaderLines) __builtin_trap();
      url.getHeader("content-length");
      url.getContentLength();
      char buf[2048];
      if (url.getHeader("transfer-encoding") != nullptr) {
        // The decoded body is never longer than what was sent.
        ChunkedBody chunks(&url);
        size_t decoded = 0;
        int n;
        while ((n = chunks.read(buf, sizeof buf)) > 0) decoded += static_cast<size_t>(n);
        if (decoded > size) __builtin_trap();
      } else {
        while (url.read(buf, sizeof buf) > 0) {
        }
      }
    }
  }
  close(sv[1]);
  return 0;
}
