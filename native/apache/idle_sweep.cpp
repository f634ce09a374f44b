// The periodic housekeeping thread (see idle_sweep.h).
#include "idle_sweep.h"

void IdleSweep::start(void (*sweep)(), std::chrono::milliseconds period) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
    done_ = false;
  }
  thread_ = std::thread(&IdleSweep::run, this, sweep, period);
}

void IdleSweep::stop(std::chrono::milliseconds patience) {
  if (!thread_.joinable()) return;
  bool done;
  {
    std::unique_lock<std::mutex> lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    // Returns done_ as it stands when patience runs out, so false means the thread is still inside
    // a sweep and is detached rather than joined.
    done = wake_.wait_for(lock, patience, [this] { return done_; });
  }
  if (done)
    thread_.join();
  else
    thread_.detach();
}

void IdleSweep::run(void (*sweep)(), std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // True only once stopping_ is set; a timeout without it means one period has passed, so a
    // sweep runs.
    if (wake_.wait_for(lock, period, [this] { return stopping_; })) break;
    // The lock is dropped during sweep() so stop() can set stopping_ without waiting for it.
    lock.unlock();
    sweep();
    lock.lock();
  }
  done_ = true;
  wake_.notify_all();
}
