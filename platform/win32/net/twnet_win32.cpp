// The sockets interface (twnet.h) over Windows Sockets 2. Winsock reports
// failures through WSAGetLastError; they are turned into the POSIX codes
// the callers test and print.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "twnet.h"

namespace twnet {
namespace {

// Every Winsock code outside this list becomes EIO, so callers only ever see the few POSIX codes
// they test.
void setErrnoFromWinsock() {
  switch (WSAGetLastError()) {
    case WSAECONNREFUSED:
      errno = ECONNREFUSED;
      break;
    case WSAETIMEDOUT:
      errno = ETIMEDOUT;
      break;
    case WSAECONNRESET:
      errno = ECONNRESET;
      break;
    case WSAECONNABORTED:
    // An aborted or shut-down connection reads as EPIPE, the code a write to a closed connection
    // gives on POSIX.
    case WSAESHUTDOWN:
      errno = EPIPE;
      break;
    case WSAEWOULDBLOCK:
      errno = EWOULDBLOCK;
      break;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      errno = EHOSTUNREACH;
      break;
    case WSAEMFILE:
      errno = EMFILE;
      break;
    case WSAEINTR:
      errno = EINTR;
      break;
    default:
      errno = EIO;
  }
}

// Sockets travel as int: fromSocket turns INVALID_SOCKET into -1 and otherwise narrows the SOCKET
// value, and this cast widens it back.
SOCKET toSocket(int s) { return static_cast<SOCKET>(static_cast<unsigned>(s)); }

int fromSocket(SOCKET s) {
  if (s == INVALID_SOCKET) return -1;
  return static_cast<int>(s);
}

}  // namespace

bool startup() {
  static std::once_flag once;
  static bool ok = false;
  // WSAStartup runs once per process, whatever the number of threads; a failure is kept and
  // returned to every later caller without a retry.
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

bool parseIPv4(const char* text, uint32_t* addr) {
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr = ntohl(a.s_addr);
  return true;
}

bool resolveIPv4(const char* name, uint32_t* addr) {
  if (!startup()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Only the first IPv4 result is used, and res is freed once that address has been copied.
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *addr = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return true;
}

int connectIPv4(uint32_t addr, uint16_t port) {
  if (!startup()) {
    errno = EIO;
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(addr);
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    setErrnoFromWinsock();
    return -1;
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    setErrnoFromWinsock();
    // errno is saved around closesocket so that the caller sees the connect failure.
    int saved = errno;
    ::closesocket(s);
    errno = saved;
    return -1;
  }
  return fromSocket(s);
}

long sendSome(int s, const char* data, size_t len) {
  // send and recv take an int length, so one call moves at most 1 GiB (0x40000000); the caller
  // loops over short counts.
  int chunk = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
  int n = ::send(toSocket(s), data, chunk, 0);
  if (n == SOCKET_ERROR) {
    setErrnoFromWinsock();
    return -1;
  }
  return n;
}

long recvSome(int s, char* buf, size_t len) {
  int chunk = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
  // A result of 0 means the peer closed the connection.
  int n = ::recv(toSocket(s), buf, chunk, 0);
  if (n == SOCKET_ERROR) {
    setErrnoFromWinsock();
    return -1;
  }
  return n;
}

bool idleAndOpen(int s) {
  // Nothing to read now, without waiting: the connection is idle and open.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(toSocket(s), &readable);
  timeval none{0, 0};
  // Windows ignores the first argument of select. A result of 0 means nothing is readable; data or
  // a pending close makes the socket readable and an error gives -1, and both count as not idle.
  return ::select(0, &readable, nullptr, nullptr, &none) == 0;
}

void closeSocket(int s) {
  // Negative values, such as the -1 of a failed connect, are ignored.
  if (s >= 0) ::closesocket(toSocket(s));
}

void shutdownBoth(int s) { ::shutdown(toSocket(s), SD_BOTH); }

void setNoDelay(int s) {
  BOOL one = TRUE;
  setsockopt(toSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
             sizeof one);
}

void setIoTimeout(int s, int secs) {
  // Windows takes these timeouts as a DWORD in milliseconds, not as a timeval: 30 seconds becomes
  // 30000.
  DWORD ms = static_cast<DWORD>(secs) * 1000;
  setsockopt(toSocket(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(toSocket(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

const char* errorText(int err) {
  // The Windows C library knows the classic errno values only.
  switch (err) {
    case ECONNREFUSED:
      return "Connection refused";
    case ETIMEDOUT:
      return "Connection timed out";
    case ECONNRESET:
      return "Connection reset by peer";
    case EWOULDBLOCK:
      return "Resource temporarily unavailable";
    case EHOSTUNREACH:
      return "No route to host";
    default:
      // Codes not listed above fall through to strerror.
      return std::strerror(err);
  }
}

int listenLoopback(int port, int* boundPort) {
  if (!startup()) return -1;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    setErrnoFromWinsock();
    return -1;
  }
  // Windows lets another socket bind a port with SO_REUSEADDR; exclusive
  // use keeps the port ours.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the system choose a port; getsockname then reads the port actually bound, for
  // *boundPort.
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // The socket listens on loopback only, with a backlog of 256; if any step fails, the socket is
  // closed and errno keeps the Winsock error.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 256) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    setErrnoFromWinsock();
    int saved = errno;
    ::closesocket(s);
    errno = saved;
    return -1;
  }
  *boundPort = ntohs(a.sin_port);
  return fromSocket(s);
}

int acceptClient(int listenSocket, std::string* peerIp) {
  for (;;) {
    sockaddr_in peer{};
    int len = sizeof peer;
    SOCKET s = ::accept(toSocket(listenSocket), reinterpret_cast<sockaddr*>(&peer), &len);
    if (s == INVALID_SOCKET) {
      int e = WSAGetLastError();
      // An interrupted call, or a client that reset its connection before it was taken, is skipped
      // and the next client is awaited.
      if (e == WSAEINTR || e == WSAECONNRESET) continue;
      // When descriptors or buffers run out, the loop sleeps 10 ms and tries again, so these
      // conditions never reach the caller as an error.
      if (e == WSAEMFILE || e == WSAENOBUFS) {
        Sleep(10);
        continue;
      }
      setErrnoFromWinsock();
      return -1;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    *peerIp = ip;
    return fromSocket(s);
  }
}

}  // namespace twnet
