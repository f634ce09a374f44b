// The progress sink through which downloads report what they do. On Windows
// it is a small window ("Download": a label and a bar) run by a thread of
// its own; when that window cannot be had, the object only counts.
// Thread-safe: files fetched at once report through one object.
#ifndef NEB_PROGRESS_H
#define NEB_PROGRESS_H

#include <memory>
#include <mutex>

#include "ProgressHooks.h"

// The window itself; the launcher's shared code includes this header and
// so sees no Windows declarations.
class ProgressWindow;

class Progress {
 public:
  // How long the constructor waits for the window by default.
  static constexpr unsigned long kWindowWaitMs = 4000;
  // Opens the window, waiting up to kWindowWaitMs for it.
  Progress();
  // Waits up to waitMs for the window; hooks run on the window thread (for
  // tests).
  Progress(unsigned long waitMs, ProgressWindowHooks hooks);
  virtual ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A pointer of the caller's, kept for it; the window does not use it.
  void setProgressData(void* data);
  // Sets the bar to 0.
  void reset();
  // Starts a count towards total bytes (0 counts as 1): nothing done yet,
  // the bar's range 0 to 100.
  void setProgressLimit(int total);
  // title and text replace the window's title and label when not null;
  // amount is a number of bytes added to the running total. The bar shows
  // the total as a percentage of the limit once a limit is set.
  void updateProgress(const char* title, const char* text, int amount);
  // Closes the window; later calls only count.
  void endProgress();

  long long getDone() const;
  int getLimit() const;
  // Whether the window is shown.
  bool hasWindow() const;

 private:
  void showTotal();  // REQUIRES: mu held

  mutable std::mutex mu;
  void* progdata = nullptr;
  std::unique_ptr<ProgressWindow> window;
  long long done = 0;
  int limit = 0;
};

#endif  // NEB_PROGRESS_H
