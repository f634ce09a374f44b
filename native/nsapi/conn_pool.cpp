// Idle back-end connections (see conn_pool.h).
#include "conn_pool.h"

#include <chrono>
#include <vector>

#include "twnet.h"

static long steadySeconds() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

ConnPool& ConnPool::instance() {
  static ConnPool* pool = new ConnPool;
  return *pool;
}

ConnPool::ConnPool(long (*clock)()) : clock_(clock ? clock : steadySeconds) {}

ConnPool::~ConnPool() { clear(); }

long ConnPool::now() const { return clock_(); }

void ConnPool::dropExpiredLocked(long t) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    std::deque<Idle>& q = it->second;
    while (!q.empty() && t - q.front().since > kMaxIdleSecs) {
      twnet::closeSocket(q.front().fd);
      q.pop_front();
      --total_;
    }
    it = q.empty() ? idle_.erase(it) : std::next(it);
  }
}

int ConnPool::take(const char* host, uint16_t port) {
  std::vector<int> stale;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    dropExpiredLocked(now());
    auto it = idle_.find(Key(host, port));
    if (it != idle_.end()) {
      std::deque<Idle>& q = it->second;
      // The most recently used first: it is the likeliest to be open still.
      while (!q.empty()) {
        int candidate = q.back().fd;
        q.pop_back();
        --total_;
        if (twnet::idleAndOpen(candidate)) {
          fd = candidate;
          break;
        }
        stale.push_back(candidate);
      }
      if (q.empty()) idle_.erase(it);
    }
  }
  for (int s : stale) twnet::closeSocket(s);
  return fd;
}

void ConnPool::put(const char* host, uint16_t port, int fd) {
  if (fd < 0) return;
  int excess = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    long t = now();
    dropExpiredLocked(t);
    std::deque<Idle>& q = idle_[Key(host, port)];
    if (q.size() >= kMaxIdlePerServer || total_ >= kMaxIdle) {
      excess = fd;
    } else {
      q.push_back(Idle{fd, t});
      ++total_;
    }
    if (q.empty()) idle_.erase(Key(host, port));
  }
  if (excess >= 0) twnet::closeSocket(excess);
}

size_t ConnPool::idleCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

void ConnPool::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& kv : idle_)
    for (const Idle& i : kv.second) twnet::closeSocket(i.fd);
  idle_.clear();
  total_ = 0;
}
