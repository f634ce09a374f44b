// Idle back-end connections kept for reuse (the opt-in keep-alive of the
// bridges). Per process, keyed by server (host text and port). A connection
// is handed to one request at a time: take() removes it from the pool, and
// only the request that finished with it cleanly puts it back. Bounded in
// number (per server and in all) and in idle age; thread-safe.
#ifndef TW_BRIDGE_CONN_POOL_H
#define TW_BRIDGE_CONN_POOL_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class ConnPool {
 public:
  static constexpr size_t kMaxIdlePerServer = 32;
  static constexpr size_t kMaxIdle = 256;
  static constexpr int kMaxIdleSecs = 10;

  // The process's pool; lives until the process ends.
  static ConnPool& instance();

  // `clock` gives seconds on a monotonic scale (replaceable for tests).
  explicit ConnPool(long (*clock)() = nullptr);
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  // An idle connection to host:port that still looks open, or -1. The
  // caller owns the descriptor from now on.
  int take(const char* host, uint16_t port);
  // Hands a connection back after a complete exchange. Takes ownership of
  // fd: it is kept, or closed when the pool is full.
  void put(const char* host, uint16_t port, int fd);
  size_t idleCount();
  // Closes every idle connection.
  void clear();

 private:
  struct Idle {
    int fd;
    long since;
  };
  using Key = std::pair<std::string, uint16_t>;

  long now() const;
  void dropExpiredLocked(long t);

  long (*clock_)();
  std::mutex mu_;
  std::map<Key, std::deque<Idle>> idle_;  // per server, oldest first
  size_t total_ = 0;
};

#endif  // TW_BRIDGE_CONN_POOL_H
