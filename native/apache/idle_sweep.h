// A thread that runs one small housekeeping call at a fixed period until it
// is stopped: the Apache module uses it to close kept back-end connections
// when they expire, without waiting for the next request to come by.
#ifndef TW_APACHE_IDLE_SWEEP_H
#define TW_APACHE_IDLE_SWEEP_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class IdleSweep {
 public:
  IdleSweep() = default;
  ~IdleSweep() { stop(); }
  IdleSweep(const IdleSweep&) = delete;
  IdleSweep& operator=(const IdleSweep&) = delete;

  // Calls sweep() every `period` on a thread of its own. REQUIRES: not
  // running. `sweep` must be thread-safe and must not block for long.
  void start(void (*sweep)(), std::chrono::milliseconds period);
  // Ends the thread: waits for it (the sweep in progress, if any, finishes
  // first) up to `patience`, then lets it go; a thread let go ends with the
  // process. Does nothing when not running. (A child may be told to end
  // while its request thread holds what a sweep waits for: the child's exit
  // must not hang on that.)
  void stop(std::chrono::milliseconds patience = std::chrono::seconds(2));
  bool running() const { return thread_.joinable(); }

 private:
  void run(void (*sweep)(), std::chrono::milliseconds period);

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool done_ = false;
  std::thread thread_;
};

#endif  // TW_APACHE_IDLE_SWEEP_H
