// TCP over Winsock for the launcher's HTTP client. Failures leave the
// Winsock error number in errno, which the client reports as the system
// error.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "net.h"

namespace {

// Starts Winsock once per process.
bool winsockReady() {
  // The flag and the result are function statics, so every caller after the first gets the first
  // WSAStartup outcome; a failed start is not retried.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

int lastError() { return WSAGetLastError(); }

// Connects s to addr within `seconds` (0: no limit): 0, or a Winsock error.
int connectWithin(SOCKET s, const sockaddr_in& addr, int seconds) {
  // Non-blocking mode makes connect return WSAEWOULDBLOCK at once, so the wait below can be
  // bounded by select instead of the system's own connect timeout.
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return lastError();
  // A connect that succeeds at once skips the wait and goes straight back to blocking mode.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int err = lastError();
    if (err != WSAEWOULDBLOCK) return err;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Winsock marks a finished connect as writable and a failed one in the except set, so both
    // sets are watched for the one socket.
    FD_SET(s, &failed);
    timeval tv{seconds, 0};
    // The first argument is ignored by Winsock; seconds 0 passes no timeout, so select waits as
    // long as the connect takes, while 10 waits at most 10 s.
    int n = select(0, nullptr, &writable, &failed, seconds > 0 ? &tv : nullptr);
    if (n < 0) return lastError();
    if (n == 0) return WSAETIMEDOUT;
    if (FD_ISSET(s, &failed)) {
      int soerr = 0;
      int len = sizeof soerr;
      // SO_ERROR holds the reason the connect failed; when it reads 0, refusal is reported so a
      // failure never returns 0.
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
      return soerr ? soerr : WSAECONNREFUSED;
    }
  }
  u_long off = 0;
  // Blocking mode is restored so the SO_RCVTIMEO and SO_SNDTIMEO limits set by the caller govern
  // later recv and send calls.
  if (ioctlsocket(s, FIONBIO, &off) != 0) return lastError();
  return 0;
}

}  // namespace

bool sysNetParseIPv4(const char* text, unsigned int* addr) {
  winsockReady();
  in_addr a;
  // s_addr stays in network byte order, as sysNetDotted and sysNetConnect expect it.
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr = a.s_addr;
  return true;
}

std::string sysNetDotted(unsigned int addr) {
  in_addr a;
  a.s_addr = addr;
  // The empty start means a failed conversion returns an empty text.
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  return dotted;
}

int sysNetResolve(const char* name, unsigned int* addr) {
  if (!winsockReady()) return WSANOTINITIALISED;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  // A zero code with no result is still a failure, reported as host not found.
  if (rc != 0 || res == nullptr) {
    if (res) freeaddrinfo(res);
    return rc != 0 ? rc : WSAHOST_NOT_FOUND;
  }
  *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return 0;
}

int sysNetConnect(unsigned int addr, unsigned short port, int connectSeconds, int ioSeconds,
                  int* err) {
  if (!winsockReady()) {
    *err = WSANOTINITIALISED;
    return -1;
  }
  // The socket is not inheritable, so a child started with inherited handles, such as the
  // restart's CreateProcessW, does not keep the connection open.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *err = lastError();
    return -1;
  }
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr;
  if (int e = connectWithin(s, sa, connectSeconds)) {
    *err = e;
    closesocket(s);
    return -1;
  }
  if (ioSeconds > 0) {
    // Winsock takes these timeouts as a DWORD of milliseconds: ioSeconds 30 gives 30000.
    DWORD ms = static_cast<DWORD>(ioSeconds) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }
  // Socket handles are small numbers in practice; the client keeps an int.
  return static_cast<int>(s);
}

long sysNetRecv(int s, char* out, int n) {
  // A result of 0 means the peer closed the connection; only negative results set errno.
  int got = recv(static_cast<SOCKET>(s), out, n, 0);
  if (got < 0) errno = lastError();
  return got;
}

long sysNetSend(int s, const char* data, int n) {
  int sent = send(static_cast<SOCKET>(s), data, n, 0);
  if (sent < 0) errno = lastError();
  return sent;
}

void sysNetClose(int s) { closesocket(static_cast<SOCKET>(s)); }
