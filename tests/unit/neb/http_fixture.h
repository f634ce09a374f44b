// Network fixtures for the launcher's client tests, all on 127.0.0.1 with
// ports the kernel picks: a one-shot HTTP peer that sends a scripted answer
// in pieces, a small HTTP/1.0 server that answers from a table of paths
// (each answer can be told to misbehave) and records what was asked, a port
// where connections are refused, and the table of host names the tests
// resolve through instead of this machine's name service.
#ifndef NEB_TEST_HTTP_FIXTURE_H
#define NEB_TEST_HTTP_FIXTURE_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A TCP socket bound to 127.0.0.1 on a port the kernel picks (stored in
// *port), not yet listening. Throws when the system refuses.
inline int loopbackSocket(unsigned short* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A port on 127.0.0.1 where connections are refused for the object's
// lifetime: its socket is bound but never listens, so nothing else can take
// the port while the test relies on it.
class ClosedPort {
 public:
  ClosedPort() : fd_(loopbackSocket(&port_)) {}
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  unsigned short port() const { return port_; }

 private:
  unsigned short port_ = 0;
  int fd_;
};

// The host names the launcher's tests can resolve. Every test binary of the
// launcher installs FakeNames::resolve (see neb_test_env.cpp), so a name
// nobody added is unknown (EAI_NONAME) whatever this machine's name service
// says. Added names last until clear() (the environment clears them after
// each test).
class FakeNames {
 public:
  static void add(const std::string& name, const char* dotted) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted, &a) != 1) throw std::invalid_argument(dotted);
    std::lock_guard<std::mutex> g(mu());
    table()[name] = a.s_addr;
  }
  static void clear() {
    std::lock_guard<std::mutex> g(mu());
    table().clear();
    asked().clear();
  }
  // Names looked up since the last clear(), in order.
  static std::vector<std::string> lookups() {
    std::lock_guard<std::mutex> g(mu());
    return asked();
  }
  static int resolve(const char* name, unsigned int* addr) {
    std::lock_guard<std::mutex> g(mu());
    asked().push_back(name);
    auto it = table().find(name);
    if (it == table().end()) return EAI_NONAME;
    *addr = it->second;
    return 0;
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, unsigned int>& table() {
    static std::map<std::string, unsigned int> t;
    return t;
  }
  static std::vector<std::string>& asked() {
    static std::vector<std::string> v;
    return v;
  }
};

// A one-shot HTTP peer: accepts one connection, records the request up to
// its blank line, then sends a scripted answer in the given pieces and
// closes. A short pause between pieces makes the client see partial reads
// on an idle machine; where a test counts on a boundary, the pieces from
// index `heldFrom` on wait until release() (a pause alone is no promise on a
// loaded machine).
class OneShotServer {
 public:
  explicit OneShotServer(std::vector<std::string> pieces, bool readRequest = true,
                         size_t heldFrom = static_cast<size_t>(-1))
      : pieces_(std::move(pieces)), readRequest_(readRequest), heldFrom_(heldFrom) {
    fd_ = loopbackSocket(&port_);
    listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    release();
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  unsigned short port() const { return port_; }
  // Lets the held pieces go.
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // The request as received; valid once the client has read the answer.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[4096];
    while (readRequest_ && request_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) break;
      request_.append(b, n);
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (i == heldFrom_) {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait(g, [this] { return released_; });
      } else if (i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      send(c, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::vector<std::string> pieces_;
  bool readRequest_;
  size_t heldFrom_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::string request_;
  std::thread thread_;
};

// One answer of the MapServer.
struct Answer {
  int status = 200;
  std::string body;
  std::string contentType;  // empty: no Content-Type header
  bool withLength = true;
  long cutAfter = -1;  // >= 0: send only this many body bytes, then close
};

class MapServer {
 public:
  MapServer() {
    fd_ = loopbackSocket(&port_);
    listen(fd_, 64);
    thread_ = std::thread([this] { loop(); });
  }
  ~MapServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  MapServer(const MapServer&) = delete;
  MapServer& operator=(const MapServer&) = delete;

  unsigned short port() const { return port_; }
  std::string base(const std::string& pkg) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/drp-exports/" + pkg + "/";
  }
  void set(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> g(mu_);
    answers_[path] = std::move(a);
  }
  void set(const std::string& path, const std::string& body) {
    Answer a;
    a.body = body;
    set(path, a);
  }
  // Request paths in arrival order; clears the record.
  std::vector<std::string> takeRequests() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    out.swap(requests_);
    return out;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    timeval tv{5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char b[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) return;
      req.append(b, n);
    }
    size_t sp1 = req.find(' ');
    size_t sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Answer a;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(path);
      auto it = answers_.find(path);
      if (it == answers_.end()) {
        a.status = 404;
        a.body = "not found";
      } else {
        a = it->second;
      }
    }
    std::string head = "HTTP/1.0 " + std::to_string(a.status) + " X\r\n";
    if (!a.contentType.empty()) head += "Content-Type: " + a.contentType + "\r\n";
    if (a.withLength) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    head += "\r\n";
    std::string out = head + (a.cutAfter >= 0 ? a.body.substr(0, a.cutAfter) : a.body);
    send(c, out.data(), out.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

#endif  // NEB_TEST_HTTP_FIXTURE_H
