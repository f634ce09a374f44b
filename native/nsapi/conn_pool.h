// Idle back-end connections kept for reuse (the opt-in keep-alive of the
// bridges). Per process, keyed by server (host text and port). A connection
// is handed to one request at a time: take() removes it from the pool, and
// only the request that finished with it cleanly puts it back. Bounded in
// number (per server and in all) and in idle age; thread-safe.
#ifndef TW_BRIDGE_CONN_POOL_H
#define TW_BRIDGE_CONN_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ConnPool {
 public:
  static constexpr size_t kMaxIdlePerServer = 32;
  static constexpr size_t kMaxIdle = 256;
  static constexpr int kMaxIdleSecs = 10;

  // The process's pool; lives until the process ends.
  static ConnPool& instance();

  // `clock` gives seconds on a monotonic scale (replaceable for tests);
  // `tickMs` is how often the maintenance thread looks for expired
  // connections.
  explicit ConnPool(long (*clock)() = nullptr, int tickMs = 1000);
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  // An idle connection to host:port that still looks open, or -1. The
  // caller owns the descriptor from now on. `ioTimeoutSecs`, when given,
  // receives the socket time-out recorded by put() (-1: not known), so a
  // caller that wants the same one need not set it again.
  int take(const char* host, uint16_t port, int* ioTimeoutSecs = nullptr);
  // Hands a connection back after a complete exchange. Takes ownership of
  // fd: it is kept, or closed when the pool is full. `ioTimeoutSecs` is the
  // read/write time-out set on the socket (-1: not known).
  void put(const char* host, uint16_t port, int fd, int ioTimeoutSecs = -1);
  size_t idleCount();
  // Closes every idle connection.
  void clear();
  // Closes the connections idle for longer than kMaxIdleSecs. The
  // maintenance thread calls it every tick; a host that runs no threads of
  // ours (Apache's prefork children) may call it from its own timer or
  // maintenance hook instead (tw_pool_maintenance).
  void closeExpired();
  // Starts the maintenance thread once (later calls do nothing), so idle
  // connections are closed on time even when no request comes.
  void startMaintenance();

  // Told of every change in the number of idle connections to a server (+1
  // kept, -1 taken, closed or expired), under the pool's lock; null: nobody.
  using IdleObserver = void (*)(const char* host, uint16_t port, int delta);
  static void setIdleObserver(IdleObserver observer);

 private:
  struct Idle {
    int fd;
    long since;
    int ioTimeoutSecs;
  };
  using Key = std::pair<std::string, uint16_t>;

  long now() const;
  // Takes the expired connections out; the caller closes them (`closing`)
  // once the lock is released.
  void dropExpiredLocked(long t, std::vector<int>* closing);

  void maintain();

  long (*clock_)();
  int tickMs_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread maintenance_;
  std::atomic<bool> maintenanceStarted_{false};
  std::map<Key, std::deque<Idle>> idle_;  // per server, oldest first
  size_t total_ = 0;
};

// The process pool's expiry, for hosts that call it from their own
// maintenance hook or timer (see ConnPool::closeExpired).
extern "C" void tw_pool_maintenance(void);

#endif  // TW_BRIDGE_CONN_POOL_H
