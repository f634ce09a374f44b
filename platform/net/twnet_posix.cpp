// The sockets interface (twnet.h) over POSIX sockets.
#include "twnet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace twnet {

// Nothing needs starting on POSIX, so this always succeeds.
bool startup() { return true; }

bool parseIPv4(const char* text, uint32_t* addr) {
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr = ntohl(a.s_addr);
  return true;
}

// Asks for IPv4 stream results only and keeps just the first one, converted to host byte order
// like parseIPv4.
bool resolveIPv4(const char* name, uint32_t* addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *addr = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return true;
}

int connectIPv4(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s <= 0) {
    // Descriptor 0 is never used as a socket: it would read as "none"
    // where descriptors are tested for truth.
    if (s == 0) ::close(s);
    return -1;
  }
  // connect is retried for as long as a signal interrupts it.
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // errno is saved around close so the caller still sees why connect failed.
    int saved = errno;
    ::close(s);
    errno = saved;
    return -1;
  }
  return s;
}

// MSG_NOSIGNAL makes a write to a peer that has gone return an error instead of raising SIGPIPE.
// The result is the byte count, which may be less than len, or -1 with errno set.
long sendSome(int s, const char* data, size_t len) {
  ssize_t n;
  do {
    n = ::send(s, data, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Returns the byte count, 0 once the peer has closed, or -1 with errno set; interrupted calls are
// retried.
long recvSome(int s, char* buf, size_t len) {
  ssize_t n;
  do {
    n = ::recv(s, buf, len, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Peeks at one byte without blocking and without consuming it. True only when the call would
// block, meaning nothing is waiting and the peer has not closed. Waiting data (1), an orderly
// close (0) or any other error all give false.
bool idleAndOpen(int s) {
  char c;
  ssize_t n;
  do {
    n = ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void closeSocket(int s) {
  if (s >= 0) ::close(s);
}

void shutdownBoth(int s) { ::shutdown(s, SHUT_RDWR); }

void setNoDelay(int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Both directions get the same limit, and for these options a value of 0 means no limit.
void setIoTimeout(int s, int secs) {
  timeval tv{secs, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

const char* errorText(int err) { return std::strerror(err); }

// With port 0 the system picks the port, and getsockname then reads the real one into *boundPort.
// SO_REUSEADDR lets a restarted server bind the port again while old connections linger. On
// failure, errno holds the failing call's code.
int listenLoopback(int port, int* boundPort) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 256) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int saved = errno;
    ::close(s);
    errno = saved;
    return -1;
  }
  *boundPort = ntohs(a.sin_port);
  return s;
}

int acceptClient(int listenSocket, std::string* peerIp) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (s < 0) {
      // A signal, or a connection reset while it waited in the queue, is not a failure of the
      // listener, so the loop waits for the next connection.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // When descriptors run out, it waits 10 ms for some to be closed instead of failing.
      if (errno == EMFILE || errno == ENFILE) {
        ::usleep(10000);
        continue;
      }
      return -1;
    }
    // peerIp stays empty if inet_ntop cannot format the address.
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    *peerIp = ip;
    return s;
  }
}

}  // namespace twnet
