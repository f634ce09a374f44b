// The progress window of the Windows launcher.
#include "Progress.h"

#include <algorithm>

#include "ProgressWindow.h"

constexpr unsigned long Progress::kWindowWaitMs;

Progress::Progress() : Progress(kWindowWaitMs, ProgressWindowHooks{}) {}

Progress::Progress(unsigned long waitMs, ProgressWindowHooks hooks)
    : window(ProgressWindow::open(waitMs, std::move(hooks))) {}

Progress::~Progress() = default;

void Progress::setProgressData(void* data) {
  std::lock_guard<std::mutex> g(mu);
  progdata = data;
}

void Progress::reset() {
  std::lock_guard<std::mutex> g(mu);
  if (window) window->setPosition(0);
}

void Progress::setProgressLimit(int total) {
  std::lock_guard<std::mutex> g(mu);
  done = 0;
  limit = total == 0 ? 1 : total;
  if (window) window->setRange(0, 100, std::max(1, limit / 100));
}

void Progress::updateProgress(const char* title, const char* text, int amount) {
  std::lock_guard<std::mutex> g(mu);
  done += amount;
  if (!window) return;
  if (text) window->setLabel(text);
  if (title) window->setTitle(title);
  showTotal();
}

void Progress::endProgress() {
  std::lock_guard<std::mutex> g(mu);
  window.reset();
}

long long Progress::getDone() const {
  std::lock_guard<std::mutex> g(mu);
  return done;
}

int Progress::getLimit() const {
  std::lock_guard<std::mutex> g(mu);
  return limit;
}

bool Progress::hasWindow() const {
  std::lock_guard<std::mutex> g(mu);
  return window != nullptr;
}

// Before any limit is set (a document fetch reports before the update
// knows its size) the bar stays where it is. The percentage is computed in
// 64 bits: downloads beyond 21 MB would overflow 32.
void Progress::showTotal() {
  if (limit == 0) return;
  long long percent = done * 100 / limit;
  window->setPosition(static_cast<int>(std::clamp(percent, 0LL, 100LL)));
}
