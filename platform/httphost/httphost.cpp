// The stand-in web servers' HTTP/1.1 listener (see httphost.h).
#include "httphost.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "twnet.h"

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
  long n = twnet::recvSome(fd, buf, static_cast<size_t>(size));
  if (n <= 0) return -1;  // the client left before its body ended
  bodyLeft -= n;
  return n;
}

bool Connection::writeAll(const char* data, size_t len) {
  if (closed) return false;
  while (len > 0) {
    long n = twnet::sendSome(fd, data, len);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void Connection::shutdownNow() {
  if (!closed) twnet::shutdownBoth(fd);
  closed = true;
}

const char* Request::header(const char* name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name) == 0) return h.second.c_str();
  return nullptr;
}

int listenLoopback(int port, int* boundPort) { return twnet::listenLoopback(port, boundPort); }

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

static bool isTchar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

static bool isToken(const std::string& t) {
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (c == 0 || !isTchar(c)) return false;
  return true;
}

// A line end that is not CR LF, or a NUL, in the head: the client and a
// server behind the plug-in could read such a head differently.
static bool hasStrayLineEnd(const std::string& text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    char ch = text[i];
    if (ch == '\0') return true;
    if (ch == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    // (a CR that ends what has arrived so far may still be followed by LF)
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] != '\n') return true;
  }
  return false;
}

// Reads one request head; false when the connection ends (or is refused).
// Heads are read as RFC 9112 asks of a server that must not be fooled: a
// bare LF or CR, a blank or control character in the target, white space
// before a header's colon, or a folded header line is answered 400.
static bool readHead(Connection& c, Request& req) {
  size_t end;
  for (;;) {
    end = c.pending.find("\r\n\r\n");
    size_t scan = end != std::string::npos ? end + 4 : c.pending.size();
    if (hasStrayLineEnd(c.pending, scan)) {
      sendSimple(c, 400, "Bad Request", "");
      return false;
    }
    if (end != std::string::npos) break;
    if (c.pending.size() > kMaxHead) {
      sendSimple(c, 431, "Request Header Fields Too Large", "");
      return false;
    }
    char buf[8192];
    long n = twnet::recvSome(c.fd, buf, sizeof buf);
    if (n <= 0) return false;
    c.pending.append(buf, static_cast<size_t>(n));
  }
  std::string head = c.pending.substr(0, end);
  c.pending.erase(0, end + 4);
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  size_t s1 = line.find(' ');
  size_t s2 = s1 == std::string::npos ? std::string::npos : line.find(' ', s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos) {
    sendSimple(c, 400, "Bad Request", "");
    return false;
  }
  req = Request();
  req.method = line.substr(0, s1);
  req.target = line.substr(s1 + 1, s2 - s1 - 1);
  req.version = line.substr(s2 + 1);
  bool targetOk = !req.target.empty();
  for (unsigned char ch : req.target)
    if (ch <= 0x20 || ch == 0x7f) targetOk = false;
  if (!isToken(req.method) || !targetOk ||
      (req.version != "HTTP/1.0" && req.version != "HTTP/1.1")) {
    sendSimple(c, 400, "Bad Request", "");
    return false;
  }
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
    // No colon, an empty name, a name with a blank before the colon, or a
    // line folded onto the one before (it begins with a blank).
    if (colon == std::string::npos || !isToken(h.substr(0, colon))) {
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
  twnet::setIoTimeout(fd, 30);  // an idle or stalled client frees its thread
  twnet::setNoDelay(fd);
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
  twnet::closeSocket(fd);
}

void serve(int listenFd, int threads, const Handler& handler) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([listenFd, &handler]() {
      for (;;) {
        std::string ip;
        int fd = twnet::acceptClient(listenFd, &ip);
        if (fd < 0) return;
        serveConnection(fd, ip, handler);
      }
    });
  }
  for (auto& t : pool) t.join();
}

}  // namespace httphost
