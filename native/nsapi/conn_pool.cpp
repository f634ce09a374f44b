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

static std::atomic<ConnPool::IdleObserver> g_idleObserver{nullptr};

void ConnPool::setIdleObserver(IdleObserver observer) {
  // Called on every kept-alive request: written only when it changes.
  if (g_idleObserver.load(std::memory_order_relaxed) != observer) g_idleObserver.store(observer);
}

static void tellIdle(const std::pair<std::string, uint16_t>& key, int delta) {
  if (ConnPool::IdleObserver o = g_idleObserver.load(std::memory_order_relaxed))
    o(key.first.c_str(), key.second, delta);
}

ConnPool& ConnPool::instance() {
  static ConnPool* pool = new ConnPool;
  return *pool;
}

ConnPool::ConnPool(long (*clock)(), int tickMs)
    : clock_(clock ? clock : steadySeconds), tickMs_(tickMs > 0 ? tickMs : 1000) {}

ConnPool::~ConnPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (maintenance_.joinable()) maintenance_.join();
  clear();
}

// Sockets are closed outside the lock: a close is a system call, and every
// request of the process goes through the pool.
static void closeAll(const std::vector<int>& fds) {
  for (int s : fds) twnet::closeSocket(s);
}

void ConnPool::closeExpired() {
  std::vector<int> closing;
  {
    std::lock_guard<std::mutex> lock(mu_);
    dropExpiredLocked(now(), &closing);
  }
  closeAll(closing);
}

void ConnPool::startMaintenance() {
  // Called on every kept-alive request: after the first, one atomic load.
  if (maintenanceStarted_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (maintenance_.joinable() || stopping_) return;
  maintenance_ = std::thread([this] { maintain(); });
  maintenanceStarted_.store(true, std::memory_order_release);
}

void ConnPool::maintain() {
  std::unique_lock<std::mutex> lock(mu_);
  std::vector<int> closing;
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(tickMs_));
    if (stopping_) break;
    dropExpiredLocked(now(), &closing);
    if (closing.empty()) continue;
    lock.unlock();
    closeAll(closing);
    closing.clear();
    lock.lock();
  }
}

extern "C" void tw_pool_maintenance(void) { ConnPool::instance().closeExpired(); }

long ConnPool::now() const { return clock_(); }

void ConnPool::dropExpiredLocked(long t, std::vector<int>* closing) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    std::deque<Idle>& q = it->second;
    while (!q.empty() && t - q.front().since >= kMaxIdleSecs) {
      closing->push_back(q.front().fd);
      q.pop_front();
      --total_;
      tellIdle(it->first, -1);
    }
    it = q.empty() ? idle_.erase(it) : std::next(it);
  }
}

int ConnPool::take(const char* host, uint16_t port, int* ioTimeoutSecs) {
  std::vector<int> closing;
  int fd = -1;
  int timeout = -1;
  for (;;) {
    Idle candidate{-1, 0, -1};
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropExpiredLocked(now(), &closing);
      auto it = idle_.find(Key(host, port));
      // The most recently used first: it is the likeliest to be open still.
      if (it != idle_.end() && !it->second.empty()) {
        candidate = it->second.back();
        it->second.pop_back();
        --total_;
        tellIdle(it->first, -1);
      }
    }
    if (candidate.fd < 0) break;
    // Looked at outside the lock (a system call): the connection is this
    // request's already, and the other requests need not wait for the look.
    if (twnet::idleAndOpen(candidate.fd)) {
      fd = candidate.fd;
      timeout = candidate.ioTimeoutSecs;
      break;
    }
    closing.push_back(candidate.fd);  // closed by the server, or it sent more
  }
  closeAll(closing);
  if (ioTimeoutSecs != nullptr) *ioTimeoutSecs = timeout;
  return fd;
}

void ConnPool::put(const char* host, uint16_t port, int fd, int ioTimeoutSecs) {
  if (fd < 0) return;
  std::vector<int> closing;
  {
    std::lock_guard<std::mutex> lock(mu_);
    long t = now();
    dropExpiredLocked(t, &closing);
    std::deque<Idle>& q = idle_[Key(host, port)];
    if (q.size() >= kMaxIdlePerServer || total_ >= kMaxIdle) {
      closing.push_back(fd);
    } else {
      q.push_back(Idle{fd, t, ioTimeoutSecs});
      ++total_;
      tellIdle(Key(host, port), 1);
    }
  }
  closeAll(closing);
}

size_t ConnPool::idleCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

void ConnPool::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& kv : idle_) {
    for (const Idle& i : kv.second) twnet::closeSocket(i.fd);
    tellIdle(kv.first, -static_cast<int>(kv.second.size()));
  }
  idle_.clear();
  total_ = 0;
}
