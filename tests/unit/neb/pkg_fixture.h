// Fixtures for the package tests: a scratch directory, and a small HTTP/1.0
// server on 127.0.0.1 that answers from a table of paths (each answer can
// be told to misbehave) and records what was asked.
#ifndef NEB_TEST_PKG_FIXTURE_H
#define NEB_TEST_PKG_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_testdir.h"

using ScratchDir = LauncherTestDir;

// One answer of the MapServer.
struct Answer {
  // Defaults to a 200 reply with Content-Length and the full body.
  int status = 200;
  std::string body;
  std::string contentType;  // empty: no Content-Type header
  bool withLength = true;
  // With withLength on, Content-Length still states the full body size, so the client sees a body
  // that ends early.
  long cutAfter = -1;  // >= 0: send only this many body bytes, then close
};

class MapServer {
 public:
  // Binds loopback with port 0, which the value-initialised sin_port holds, so the kernel picks a
  // free port; getsockname reads it back. The thread starts last, after port_ is set.
  MapServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // poll wakes at least every 200 ms, so loop sees stop_ within about that time. The join comes
  // before close, so the thread never polls a closed descriptor.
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
  // Replaces any earlier answer for the path; it takes the lock, so it may be called while the
  // server is running.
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
  // Serves one connection at a time, finishing each reply before the next accept.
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
  // Reads until the blank line that ends the headers, waiting at most 5 s for each recv. The path
  // is the text between the first two spaces of the request line, query included. An unknown path
  // gets a 404 with the body "not found".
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
    // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE in the test process.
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

#endif  // NEB_TEST_PKG_FIXTURE_H
