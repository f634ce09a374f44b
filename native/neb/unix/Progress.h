// The progress sink through which downloads report what they do. On Unix
// every operation does nothing; window builds draw a progress window.
#ifndef NEB_PROGRESS_H
#define NEB_PROGRESS_H

class Progress {
 public:
  Progress() = default;
  virtual ~Progress() = default;

  void setProgressData(void* data) { progdata = data; }
  void reset();
  void setProgressLimit(int total);
  // title and text replace the shown ones when not null; amount is a
  // number of bytes added to the running total.
  void updateProgress(const char* title, const char* text, int amount);
  void endProgress();

 private:
  void* progdata = nullptr;
};

#endif  // NEB_PROGRESS_H
