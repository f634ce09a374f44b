// A one-shot HTTP peer on 127.0.0.1 for client tests: accepts one
// connection, records the request up to its blank line, then sends a scripted
// answer in the given pieces (with a short pause between them, so the client
// sees partial reads) and closes.
#ifndef NEB_TEST_HTTP_FIXTURE_H
#define NEB_TEST_HTTP_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class OneShotServer {
 public:
  explicit OneShotServer(std::vector<std::string> pieces, bool readRequest = true)
      : pieces_(std::move(pieces)), readRequest_(readRequest) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  unsigned short port() const { return port_; }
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
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      send(c, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::vector<std::string> pieces_;
  bool readRequest_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::string request_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline unsigned short deadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

#endif  // NEB_TEST_HTTP_FIXTURE_H
