// The stand-in web servers' HTTP/1.1 listener (see httphost.h).
#include "httphost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace httphost {

long Connection::readBody(char* buf, long size) {
  if (bodyLeft <= 0 || size <= 0) return 0;
  if (size > bodyLeft) size = bodyLeft;
  if (!pending.empty()) {
    size_t n =
        pending.size() < static_cast<size_t>(size) ? pending.size() : static_cast<size_t>(size);
    std::memcpy(buf, pending.data(), n);
    pending.erase(0, n);
    bodyLeft -= static_cast<long>(n);
    return static_cast<long>(n);
  }
  for (;;) {
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(size), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // the client left before its body ended
    bodyLeft -= n;
    return n;
  }
}

bool Connection::writeAll(const char* data, size_t len) {
  if (closed) return false;
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void Connection::shutdownNow() {
  if (!closed) ::shutdown(fd, SHUT_RDWR);
  closed = true;
}

const char* Request::header(const char* name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name) == 0) return h.second.c_str();
  return nullptr;
}

int listenLoopback(int port, int* boundPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *boundPort = ntohs(a.sin_port);
  return fd;
}

bool announcePort(int port, const char* portFile) {
  if (portFile != nullptr) {
    std::string tmp = std::string(portFile) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "%d\n", port);
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), portFile) != 0) return false;
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  return true;
}

void sendSimple(Connection& c, int status, const char* reason, const std::string& body) {
  char head[256];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 %d %s\r\nContent-Type: text/html\r\nContent-Length: %zu\r\n"
                "Connection: close\r\n\r\n",
                status, reason, body.size());
  c.writeAll(head, std::strlen(head));
  c.writeAll(body.data(), body.size());
  c.shutdownNow();
}

// Reads one request head; false when the connection ends (or is refused).
static bool readHead(Connection& c, Request& req) {
  size_t end;
  for (;;) {
    end = c.pending.find("\r\n\r\n");
    if (end != std::string::npos) break;
    if (c.pending.size() > kMaxHead) {
      sendSimple(c, 431, "Request Header Fields Too Large", "");
      return false;
    }
    char buf[8192];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    c.pending.append(buf, static_cast<size_t>(n));
  }
  std::string head = c.pending.substr(0, end);
  c.pending.erase(0, end + 4);
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) {
    sendSimple(c, 400, "Bad Request", "");
    return false;
  }
  req = Request();
  req.method = line.substr(0, s1);
  req.target = line.substr(s1 + 1, s2 - s1 - 1);
  req.version = line.substr(s2 + 1);
  size_t q = req.target.find('?');
  req.uri = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    pos = e + 2;
    size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) {
      sendSimple(c, 400, "Bad Request", "");
      return false;
    }
    size_t v = colon + 1;
    while (v < h.size() && (h[v] == ' ' || h[v] == '\t')) ++v;
    size_t ve = h.size();
    while (ve > v && (h[ve - 1] == ' ' || h[ve - 1] == '\t')) --ve;
    req.headers.emplace_back(h.substr(0, colon), h.substr(v, ve - v));
  }
  if (req.header("Transfer-Encoding") != nullptr) {
    // Chunked request bodies are not taken by these servers.
    sendSimple(c, 411, "Length Required", "");
    return false;
  }
  req.contentLength = 0;
  if (const char* cl = req.header("Content-Length")) {
    char* endp = nullptr;
    errno = 0;
    long v = std::strtol(cl, &endp, 10);
    if (*cl < '0' || *cl > '9' || *endp != '\0' || errno != 0) {
      sendSimple(c, 400, "Bad Request", "");
      return false;
    }
    req.contentLength = v;
  }
  const char* conn = req.header("Connection");
  bool http11 = req.version == "HTTP/1.1";
  req.keepAlive = http11 ? !(conn && strcasecmp(conn, "close") == 0)
                         : (conn && strcasecmp(conn, "keep-alive") == 0);
  c.bodyLeft = req.contentLength;
  return true;
}

static void serveConnection(int fd, const std::string& peer, const Handler& handler) {
  Connection c;
  c.fd = fd;
  c.peerIp = peer;
  timeval tv{30, 0};  // an idle or stalled client frees its thread
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (;;) {
    Request req;
    if (!readHead(c, req)) break;
    bool again = handler(c, req);
    // A body the handler left unread is read and dropped (up to a bound), so
    // that closing does not reset the connection under the response and the
    // next request does not start inside it.
    if (!c.closed && c.bodyLeft > 0 && c.bodyLeft <= kMaxDrain) {
      char sink[8192];
      while (c.bodyLeft > 0 && c.readBody(sink, sizeof sink) > 0) {
      }
    }
    if (!again || c.closed || c.bodyLeft != 0 || !req.keepAlive) break;
  }
  ::close(fd);
}

void serve(int listenFd, int threads, const Handler& handler) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([listenFd, &handler]() {
      for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
            if (errno == EMFILE || errno == ENFILE) ::usleep(10000);
            continue;
          }
          return;
        }
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        serveConnection(fd, ip, handler);
      }
    });
  }
  for (auto& t : pool) t.join();
}

}  // namespace httphost
