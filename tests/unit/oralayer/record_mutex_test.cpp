// The records' lock: it excludes, a waiter gets it once it is released (also
// after sleeping), and try_lock refuses a held lock.
#include "record_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(OralayerRecordMutex, ThreadsIncrementingUnderTheLockLoseNoUpdate) {
  RecordMutex mu;
  long counter = 0;  // guarded by mu; a lock that let two in would lose updates
  constexpr int kThreads = 4, kEach = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; i++) {
        std::lock_guard<RecordMutex> g(mu);
        long seen = counter;
        if (i % 64 == 0) std::this_thread::yield();  // widen the window a broken lock leaves
        counter = seen + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kEach);
}

TEST(OralayerRecordMutex, TryLockRefusesAHeldLock) {
  RecordMutex mu;
  ASSERT_TRUE(mu.try_lock());
  bool other = true;
  std::thread([&] { other = mu.try_lock(); }).join();
  EXPECT_FALSE(other);
  mu.unlock();
  std::thread([&] {
    other = mu.try_lock();
    if (other) mu.unlock();
  }).join();
  EXPECT_TRUE(other);
}

TEST(OralayerRecordMutex, WaiterGetsTheLockOnlyAfterALongHoldEnds) {
  RecordMutex mu;
  mu.lock();
  std::atomic<bool> started{false}, acquired{false};
  std::thread waiter([&] {
    started = true;
    std::lock_guard<RecordMutex> g(mu);
    acquired = true;
  });
  while (!started) std::this_thread::yield();
  // Long enough for the waiter to stop yielding and sleep in pauses.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired.load());
  mu.unlock();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  // Released again by the waiter: free for the next one.
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

}  // namespace
}  // namespace tw
