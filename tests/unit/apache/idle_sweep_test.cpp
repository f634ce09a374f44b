// The Apache module's housekeeping thread: it runs, it stops, and a child's
// exit never hangs on a sweep that cannot finish.
#include "idle_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using std::chrono::milliseconds;

std::atomic<int> g_sweeps{0};
void countSweep() { ++g_sweeps; }

// A sweep that waits for what the test holds (as a sweep would wait for the
// pool's lock held by a request thread stopped in its tracks).
std::mutex g_held;
std::atomic<bool> g_inSweep{false};
void blockedSweep() {
  g_inSweep = true;
  std::lock_guard<std::mutex> lock(g_held);
  g_inSweep = false;
}

bool waitFor(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(IdleSweep, RunsRepeatedlyAndNotAfterStop) {
  g_sweeps = 0;
  IdleSweep sweep;
  EXPECT_FALSE(sweep.running());
  sweep.start(countSweep, milliseconds(1));
  EXPECT_TRUE(sweep.running());
  ASSERT_TRUE(waitFor([] { return g_sweeps >= 3; }));
  sweep.stop();
  EXPECT_FALSE(sweep.running());
  int after = g_sweeps;
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(g_sweeps, after);
  sweep.stop();  // a second stop does nothing

  // It can be started again.
  sweep.start(countSweep, milliseconds(1));
  ASSERT_TRUE(waitFor([after] { return g_sweeps > after + 1; }));
}

TEST(IdleSweep, StopWaitsNotForTheNextPeriod) {
  IdleSweep sweep;
  // Neither the period nor the patience fits in the test's time limit: the
  // thread must be woken, and must end, at once.
  sweep.start(countSweep, std::chrono::hours(1));
  sweep.stop(std::chrono::hours(1));
  EXPECT_FALSE(sweep.running());
}

TEST(IdleSweep, StopLetsGoOfASweepThatCannotFinish) {
  // Kept alive past the test: the thread it lets go still refers to it.
  static IdleSweep* sweep = new IdleSweep;
  std::unique_lock<std::mutex> hold(g_held);
  sweep->start(blockedSweep, milliseconds(1));
  ASSERT_TRUE(waitFor([] { return g_inSweep.load(); }));
  sweep->stop(milliseconds(50));  // returns although the sweep is stuck
  EXPECT_FALSE(sweep->running());
  hold.unlock();  // the thread let go finishes its sweep and ends
  ASSERT_TRUE(waitFor([] { return !g_inSweep.load(); }));
}

}  // namespace
