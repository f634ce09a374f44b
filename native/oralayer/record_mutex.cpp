// The waiting half of the record lock: yields first (the holder of a value
// read is done within a microsecond), then sleeps in doubling pauses.
#include "record_mutex.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tw {

void RecordMutex::lockSlow() {
  constexpr unsigned kYields = 16;
  constexpr unsigned kLongestPauseUs = 1000;
  for (unsigned i = 0;; i++) {
    // Only a lock seen free is exchanged for, so waiters do not keep
    // taking the holder's cache line away.
    if (!held_.load(std::memory_order_relaxed) && try_lock()) return;
    if (i < kYields) {
      std::this_thread::yield();
    } else {
      unsigned pauseUs = std::min(kLongestPauseUs, 1u << std::min(i - kYields, 10u));
      std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
  }
}

}  // namespace tw
