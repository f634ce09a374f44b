// The lock of one native record. A native holds it for the length of its
// call, so a query takes and releases it once for every value it hands to
// Java: the free path is one atomic exchange to take it and one plain store
// to release it, half the atomic work of a std::mutex (whose release must
// also look for sleepers).
//
// A thread that finds the lock held spins a little and then sleeps in growing
// pauses of at most a millisecond until it is free. A record is held for long
// only by a call that waits for the database, and a second thread on one
// record is rare (a finalizer racing a call, or an application's misuse), so
// polling there costs little. Not fair, as std::mutex is not: a thread that
// takes the lock again right after releasing it may go first.
//
// Thread-safe. Meets the Lockable requirements (std::unique_lock,
// std::lock_guard). Not recursive: a thread that holds it and takes it again
// waits for ever.
#ifndef TARNWICK_ORALAYER_RECORD_MUTEX_H_
#define TARNWICK_ORALAYER_RECORD_MUTEX_H_

#include <atomic>

namespace tw {

class RecordMutex {
 public:
  RecordMutex() = default;
  RecordMutex(const RecordMutex&) = delete;
  RecordMutex& operator=(const RecordMutex&) = delete;

  void lock() {
    if (!try_lock()) lockSlow();
  }
  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
  // REQUIRES: held by the calling thread.
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void lockSlow();

  std::atomic<bool> held_{false};
};

}  // namespace tw

#endif  // TARNWICK_ORALAYER_RECORD_MUTEX_H_
