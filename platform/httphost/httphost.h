// A small threaded HTTP/1.1 server on a loopback port, the common ground of
// the stand-in web servers that load the bridge plug-ins: it accepts
// connections on a number of worker threads, reads request heads (bounded),
// and hands each request to the host's handler with the connection, so
// that the plug-in reads the body and writes the response itself.
#ifndef TW_HTTPHOST_H
#define TW_HTTPHOST_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace httphost {

// One client connection. Bytes read past the request head wait in `pending`
// and are handed out first by readBody.
struct Connection {
  int fd = -1;
  std::string pending;
  std::string peerIp;
  bool closed = false;  // the handler ended the connection
  long bodyLeft = 0;    // body bytes of the current request not yet read

  // Up to `size` body bytes: count, 0 at the end of the body, -1 on error.
  long readBody(char* buf, long size);
  // Writes everything; false when the client is gone.
  bool writeAll(const char* data, size_t len);
  // Ends the connection at once (no further requests on it).
  void shutdownNow();
};

struct Request {
  std::string method, target, uri, query, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  long contentLength = 0;
  bool keepAlive = false;  // the client allows another request
  const char* header(const char* name) const;
};

// The handler answers one request; it returns true when the connection may
// carry another request (its response was delimited).
using Handler = std::function<bool(Connection&, Request&)>;

// Largest request head accepted; a larger one is answered 431 and closed.
constexpr size_t kMaxHead = 64 * 1024;
// Body bytes a handler left unread that are still read and dropped.
constexpr long kMaxDrain = 16L * 1024 * 1024;

// Listens on 127.0.0.1:port (0: a free port). Returns the listening socket,
// -1 on failure; *boundPort gets the port.
int listenLoopback(int port, int* boundPort);

// Serves on `threads` worker threads until the process ends.
void serve(int listenFd, int threads, const Handler& handler);

// A minimal complete response (used by the hosts for their own answers).
void sendSimple(Connection& c, int status, const char* reason, const std::string& body);

// Writes the port for tests: to `portFile` (written whole, then renamed)
// and as "listening on PORT" on standard output.
bool announcePort(int port, const char* portFile);

}  // namespace httphost

#endif  // TW_HTTPHOST_H
