// A loopback server for the connection tests: answers each accepted
// connection with the next scripted response, written in chunks of a chosen
// size, and keeps every request it received.
#ifndef TW_TEST_SCRIPTED_SERVER_H
#define TW_TEST_SCRIPTED_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

// Serves one scripted response per accepted connection, in order; once the responses run out or an
// accept fails, the thread ends and later connections wait unanswered in the backlog.
class ScriptedServer {
 public:
  // `pauseUs`: the pause after each chunk (by default 200 us for chunks
  // under 16 bytes, none otherwise).
  explicit ScriptedServer(std::vector<std::string> responses, size_t chunk = 1 << 16,
                          long pauseUs = -1)
      : responses_(std::move(responses)), chunk_(chunk), pauseUs_(pauseUs) {
    // The socket is listening before the thread starts, so port() is valid as soon as the
    // constructor returns.
    int port = 0;
    fd_ = listenOnLoopback(8, &port);
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { run(); });
  }
  // Setting stop_ lets the 50 ms poll in run() notice within one wait, but a thread already inside
  // readRequest can hold up the join until its 5 s receive timeout expires.
  ~ScriptedServer() {
    stop_ = true;
    // The join comes before close so the thread never polls or accepts on a closed descriptor.
    thread_.join();
    ::close(fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // Returns a copy under the lock, because the server thread appends to requests_ at the same
  // time.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  void run() {
    for (const std::string& response : responses_) {
      pollfd p{fd_, POLLIN, 0};
      // Polling with a 50 ms timeout, instead of blocking in accept, lets stop_ be checked again
      // after each timeout; any nonzero result leaves the wait.
      while (!stop_ && ::poll(&p, 1, 50) == 0) {
      }
      if (stop_) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      int one = 1;
      // TCP_NODELAY keeps small chunks from being merged, so a client sees each chunk as a
      // separate arrival.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The whole request is read and recorded before any of the response is sent.
      std::string req = readRequest(c);
      {
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(req);
      }
      // For example, a 10-byte response with chunk_ 4 goes out as 4, 4 and 2 bytes.
      for (size_t off = 0; off < response.size(); off += chunk_) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and that error
        // abandons the rest of this response.
        if (::send(c, response.data() + off, std::min(chunk_, response.size() - off),
                   MSG_NOSIGNAL) < 0)
          break;
        // pauseUs_ -1 picks the default (200 us for chunks under 16 bytes), while 0 means no pause
        // at all.
        long pause = pauseUs_ >= 0 ? pauseUs_ : (chunk_ < 16 ? 200 : 0);
        if (pause > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause));
      }
      ::close(c);
    }
  }

  // Reads until the header block and any Content-Length body have arrived, or until recv fails,
  // times out after 5 s or sees the peer close; whatever arrived is returned.
  static std::string readRequest(int c) {
    std::string got;
    char buf[4096];
    size_t want = std::string::npos;
    timeval tv{5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (want == std::string::npos || got.size() < want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      size_t end = got.find("\r\n\r\n");
      // want is fixed once, at the first blank line; for example, a blank line at index 40 with
      // Content-Length 5 gives want = 40 + 4 + 5 = 49.
      if (end != std::string::npos && want == std::string::npos) {
        size_t body = 0;
        size_t cl = got.find("Content-Length: ");
        // Only a case-exact "Content-Length: " before the header end counts; otherwise the body
        // length is taken as 0.
        if (cl != std::string::npos && cl < end)
          body = std::strtoul(got.c_str() + cl + 16, nullptr, 10);
        want = end + 4 + body;
      }
    }
    return got;
  }

  std::vector<std::string> responses_;
  size_t chunk_;
  long pauseUs_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

#endif  // TW_TEST_SCRIPTED_SERVER_H
