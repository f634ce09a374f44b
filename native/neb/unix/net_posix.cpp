// TCP over BSD sockets for the launcher's HTTP client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net.h"

namespace {

// Connects fd to addr, waiting at most `seconds` (0: no limit). Returns 0,
// or -1 with errno set (ETIMEDOUT when the time ran out).
int connectWithin(int fd, const sockaddr_in& addr, int seconds, int ioSeconds) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc < 0 && errno != EINPROGRESS && errno != EINTR) return -1;
  if (rc < 0) {
    // The connection goes on in the background (also after EINTR); wait
    // for it to finish one way or the other.
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = poll(&p, 1, seconds > 0 ? seconds * 1000 : -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) return -1;
    if (soerr != 0) {
      errno = soerr;
      return -1;
    }
  }
  if (fcntl(fd, F_SETFL, flags) < 0) return -1;
  // A peer that stops sending (or taking) bytes ends a read (or write)
  // with EAGAIN after this long instead of holding the launcher forever.
  if (ioSeconds > 0) {
    timeval tv{};
    tv.tv_sec = ioSeconds;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
      return -1;
  }
  return 0;
}

}  // namespace

bool sysNetParseIPv4(const char* text, unsigned int* addr) {
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr = a.s_addr;
  return true;
}

std::string sysNetDotted(unsigned int addr) {
  in_addr a;
  a.s_addr = addr;
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  return dotted;
}

int sysNetResolve(const char* name, unsigned int* addr) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    if (res) freeaddrinfo(res);
    return rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
  }
  *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 0;
}

int sysNetConnect(unsigned int addr, unsigned short port, int connectSeconds, int ioSeconds,
                  int* err) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  if (connectWithin(fd, sa, connectSeconds, ioSeconds) < 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

long sysNetRecv(int s, char* out, int n) {
  ssize_t got;
  do {
    got = recv(s, out, n, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

long sysNetSend(int s, const char* data, int n) {
  ssize_t sent;
  do {
    sent = send(s, data, n, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void sysNetClose(int s) { ::close(s); }
