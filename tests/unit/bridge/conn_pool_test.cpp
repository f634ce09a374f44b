// The pool of idle back-end connections: bounds, idle age, and connections
// the server closed meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conn_pool.h"

namespace {

std::atomic<long> g_now{1000};
long fakeClock() { return g_now; }

// A connected pair: the pool keeps `kept`; `peer` plays the server.
struct Pair {
  int kept = -1, peer = -1;
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    kept = sv[0];
    peer = sv[1];
  }
  ~Pair() {
    if (peer >= 0) close(peer);
  }
};

TEST(BridgeConnPool, TakesWhatWasPutPerServerOnlyOnce) {
  ConnPool pool(fakeClock);
  Pair a, b;
  pool.put("10.0.0.1", 80, a.kept);
  pool.put("10.0.0.2", 80, b.kept);
  EXPECT_EQ(pool.take("10.0.0.1", 81), -1);
  EXPECT_EQ(pool.take("10.0.0.1", 80), a.kept);
  EXPECT_EQ(pool.take("10.0.0.1", 80), -1);  // never handed out twice
  EXPECT_EQ(pool.idleCount(), 1u);
  close(a.kept);
}

// The socket time-out set on a kept connection travels with it, so that a
// request wanting the same one need not set it again.
TEST(BridgeConnPool, TakeReportsTheTimeOutRecordedWithTheConnection) {
  ConnPool pool(fakeClock);
  Pair a, b;
  pool.put("h", 1, a.kept, 7);
  int timeout = 0;
  EXPECT_EQ(pool.take("h", 1, &timeout), a.kept);
  EXPECT_EQ(timeout, 7);
  pool.put("h", 1, b.kept);  // not known
  EXPECT_EQ(pool.take("h", 1, &timeout), b.kept);
  EXPECT_EQ(timeout, -1);
  EXPECT_EQ(pool.take("h", 1, &timeout), -1);
  close(a.kept);
  close(b.kept);
}

TEST(BridgeConnPool, ClosedOrChattyConnectionsAreDropped) {
  ConnPool pool(fakeClock);
  Pair closed, chatty, good;
  pool.put("h", 1, good.kept);
  pool.put("h", 1, chatty.kept);
  pool.put("h", 1, closed.kept);
  close(closed.peer);
  closed.peer = -1;
  ASSERT_EQ(write(chatty.peer, "x", 1), 1);
  EXPECT_EQ(pool.take("h", 1), good.kept);
  EXPECT_EQ(pool.idleCount(), 0u);
  close(good.kept);
}

TEST(BridgeConnPool, BoundedInNumberAndAge) {
  ConnPool pool(fakeClock);
  std::vector<Pair> pairs(ConnPool::kMaxIdlePerServer + 3);
  for (Pair& p : pairs) pool.put("h", 1, p.kept);
  EXPECT_EQ(pool.idleCount(), ConnPool::kMaxIdlePerServer);
  // The ones over the bound were closed at once.
  char c;
  EXPECT_EQ(read(pairs.back().peer, &c, 1), 0);

  g_now += ConnPool::kMaxIdleSecs;
  Pair fresh;
  pool.put("h", 2, fresh.kept);
  g_now += 1;  // the first ones are now older than allowed, `fresh` is not
  EXPECT_EQ(pool.take("h", 1), -1);
  EXPECT_EQ(read(pairs.front().peer, &c, 1), 0);
  EXPECT_EQ(pool.take("h", 2), fresh.kept);
  close(fresh.kept);
}

// Many request threads taking and handing back at once (the connection is
// looked at outside the pool's lock): a connection is never held by two
// requests at a time, none is lost, and a stale one met meanwhile is closed
// once.
TEST(BridgeConnPool, ThreadsAtOnceNeverShareAConnection) {
  ConnPool pool(fakeClock);
  constexpr int kConns = 12, kThreads = 8, kRounds = 3000;
  std::vector<Pair> pairs(kConns);
  for (Pair& p : pairs) pool.put("h", 1, p.kept);
  Pair stale;
  pool.put("h", 1, stale.kept);
  close(stale.peer);
  stale.peer = -1;
  std::vector<std::atomic<int>> holders(4096);
  std::atomic<int> shared{0}, taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        int timeout = 0;
        int fd = pool.take("h", 1, &timeout);
        if (fd < 0) continue;
        ++taken;
        if (holders[fd].exchange(1) != 0) ++shared;
        std::this_thread::yield();
        holders[fd].store(0);
        pool.put("h", 1, fd, timeout);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(pool.idleCount(), static_cast<size_t>(kConns));  // the stale one is gone
  for (int i = 0; i < kConns; ++i) EXPECT_GE(pool.take("h", 1), 0);
  EXPECT_EQ(pool.take("h", 1), -1);
  for (Pair& p : pairs) close(p.kept);
}

// The observer's running figure per server follows the pool through every
// way a connection comes and goes: kept, over the bound, taken, found
// closed, expired, cleared.
std::map<std::pair<std::string, uint16_t>, int> g_told;
void tell(const char* host, uint16_t port, int delta) { g_told[{host, port}] += delta; }
int told(const char* host, uint16_t port) { return g_told[{host, port}]; }

TEST(BridgeConnPool, TheIdleObserverIsToldOfEveryChange) {
  g_told.clear();
  ConnPool::setIdleObserver(tell);
  {
    ConnPool pool(fakeClock);
    std::vector<Pair> pairs(ConnPool::kMaxIdlePerServer + 2);
    for (Pair& p : pairs) pool.put("h", 1, p.kept);
    EXPECT_EQ(told("h", 1), static_cast<int>(ConnPool::kMaxIdlePerServer));
    Pair closed, other;
    pool.put("g", 2, other.kept);
    close(pairs[ConnPool::kMaxIdlePerServer - 1].peer);  // the newest, tried first
    pairs[ConnPool::kMaxIdlePerServer - 1].peer = -1;
    int fd = pool.take("h", 1);
    EXPECT_EQ(fd, pairs[ConnPool::kMaxIdlePerServer - 2].kept);
    close(fd);
    EXPECT_EQ(told("h", 1), static_cast<int>(ConnPool::kMaxIdlePerServer) - 2);
    g_now += ConnPool::kMaxIdleSecs;
    pool.closeExpired();
    EXPECT_EQ(told("h", 1), 0);
    EXPECT_EQ(told("g", 2), 0);
    Pair last;
    pool.put("g", 2, last.kept);
    EXPECT_EQ(told("g", 2), 1);
    pool.clear();
    EXPECT_EQ(told("g", 2), 0);
    EXPECT_EQ(pool.idleCount(), 0u);
  }
  ConnPool::setIdleObserver(nullptr);
}

}  // namespace

namespace {

// Idle connections are closed once they are too old even when no request
// comes to look at the pool: the maintenance thread does it.
TEST(BridgeConnPool, MaintenanceClosesIdleConnectionsWithoutTraffic) {
  g_now = 5000;
  ConnPool pool(fakeClock, 5 /* ms per tick */);
  pool.startMaintenance();
  pool.startMaintenance();  // once is enough; a second call changes nothing
  Pair a;
  pool.put("h", 1, a.kept);
  char c;
  pollfd p{a.peer, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);  // still open while young
  g_now += ConnPool::kMaxIdleSecs;
  EXPECT_EQ(poll(&p, 1, 10000), 1);  // closed by the thread, no call of ours
  EXPECT_EQ(read(a.peer, &c, 1), 0);
  EXPECT_EQ(pool.idleCount(), 0u);
}

}  // namespace
