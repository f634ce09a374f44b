// The progress sink through which downloads report what they do. On Unix it
// draws one line on standard error (bytes fetched of the expected total),
// and only when standard error is a terminal; otherwise it is silent.
// Thread-safe: files fetched at once report through one object.
#ifndef NEB_PROGRESS_H
#define NEB_PROGRESS_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

class Progress {
 public:
  // Draws on standard error when it is a terminal.
  Progress();
  // The time redraws are spaced by.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Draws on fd when `draw` is set, reading the time from `clock` (for
  // tests).
  Progress(int fd, bool draw, Clock clock = std::chrono::steady_clock::now);
  // Redraws closer together than this are skipped.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  virtual ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void setProgressData(void* data) { progdata = data; }
  // Starts a new count: nothing fetched, no limit.
  void reset();
  void setProgressLimit(int total);
  // title and text replace the shown ones when not null; amount is a
  // number of bytes added to the running total.
  void updateProgress(const char* title, const char* text, int amount);
  // Ends the line (if one was drawn).
  void endProgress();

  long long getDone() const { return done; }
  int getLimit() const { return limit; }

 private:
  void draw(bool force);  // REQUIRES: mu held

  std::mutex mu;

  void* progdata = nullptr;
  int fd;
  bool enabled;
  Clock clock;
  bool lineOpen = false;
  long long done = 0;
  int limit = 0;
  std::string title;
  std::string text;
  std::chrono::steady_clock::time_point lastDraw;
};

#endif  // NEB_PROGRESS_H
