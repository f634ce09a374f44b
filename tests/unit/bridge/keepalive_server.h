// A loopback server that keeps its connections: each connection is served
// on a thread of its own, request after request, by a handler that writes
// whatever the test wants (heads, late bodies, nothing) and says whether the
// connection stays. Every request is recorded with the connection it came on.
#ifndef TW_TEST_KEEPALIVE_SERVER_H
#define TW_TEST_KEEPALIVE_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

class KeepAliveServer {
 public:
  struct Seen {
    int conn;   // 0, 1, ... in the order connections were accepted
    int index;  // 0 for the first request on its connection
    std::string text;
  };
  // Answers one request; false closes the connection afterwards.
  using Handler = std::function<bool(int fd, const Seen& req)>;

  explicit KeepAliveServer(Handler handler) : handler_(std::move(handler)) {
    int port = 0;
    fd_ = listenOnLoopback(16, &port);
    port_ = static_cast<uint16_t>(port);
    acceptor_ = std::thread([this] { run(); });
  }
  ~KeepAliveServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(fd_);
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  uint16_t port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }
  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  int connections() const { return conns_; }

  static void send(int fd, const std::string& text) {
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Waits until the peer sends something or closes (true), or `ms` pass.
  static bool waitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int id = conns_++;
      workers_.emplace_back([this, c, id] { serve(c, id); });
    }
  }

  void serve(int c, int id) {
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    for (int index = 0; !stop_; ++index) {
      std::string req;
      if (!readRequest(c, &pending, &req)) break;
      Seen s{id, index, req};
      {
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(s);
      }
      if (!handler_(c, s)) break;
    }
    ::close(c);
  }

  // One request (head and Content-Length body) from the connection.
  bool readRequest(int c, std::string* pending, std::string* out) {
    char buf[4096];
    for (;;) {
      size_t end = pending->find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t body = 0;
        size_t cl = pending->find("Content-Length: ");
        if (cl != std::string::npos && cl < end)
          body = std::strtoul(pending->c_str() + cl + 16, nullptr, 10);
        if (pending->size() >= end + 4 + body) {
          *out = pending->substr(0, end + 4 + body);
          pending->erase(0, end + 4 + body);
          return true;
        }
      }
      pollfd p{c, POLLIN, 0};
      int r = 0;
      while (!stop_ && (r = ::poll(&p, 1, 20)) == 0) {
      }
      if (stop_ || r < 0) return false;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending->append(buf, static_cast<size_t>(n));
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> conns_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

#endif  // TW_TEST_KEEPALIVE_SERVER_H
