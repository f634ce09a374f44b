// The one-line progress display of the Unix launcher.
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "posix_io.h"

namespace {

int terminalWidth(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col;
  return 80;
}

// The display is best effort: a failed write is not an error.
void writeAll(int fd, const std::string& s) { (void)posix_io::writeAll(fd, s.data(), s.size()); }

std::string amount(long long bytes) {
  char b[32];
  if (bytes < 10 * 1024)
    snprintf(b, sizeof b, "%lld B", bytes);
  else if (bytes < 10LL * 1024 * 1024)
    snprintf(b, sizeof b, "%lld KiB", bytes / 1024);
  else
    snprintf(b, sizeof b, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return b;
}

}  // namespace

Progress::Progress() : Progress(STDERR_FILENO, isatty(STDERR_FILENO) == 1) {}

// Redraws are spaced out because a package of many small files would
// otherwise spend its time drawing.
constexpr std::chrono::milliseconds Progress::kRedrawInterval;

Progress::Progress(int out, bool draw, Clock c) : fd(out), enabled(draw), clock(std::move(c)) {}

Progress::~Progress() { endProgress(); }

void Progress::reset() {
  std::lock_guard<std::mutex> g(mu);
  done = 0;
  limit = 0;
}

void Progress::setProgressLimit(int total) {
  std::lock_guard<std::mutex> g(mu);
  limit = total;
}

void Progress::updateProgress(const char* t, const char* x, int n) {
  std::lock_guard<std::mutex> g(mu);
  bool changedTitle = t != nullptr && title != t;
  if (t) title = t;
  if (x) text = x;
  done += n;
  draw(changedTitle);
}

void Progress::endProgress() {
  std::lock_guard<std::mutex> g(mu);
  if (!enabled || !lineOpen) return;
  draw(true);
  writeAll(fd, "\n");
  lineOpen = false;
}

void Progress::draw(bool force) {
  if (!enabled) return;
  auto now = clock();
  if (!force && lineOpen && now - lastDraw < kRedrawInterval) return;
  lastDraw = now;
  std::string line = title.empty() ? text : title + ": " + text;
  std::string count = amount(done);
  if (limit > 0) {
    long long pct = done >= limit ? 100 : done * 100 / limit;
    count += " of " + amount(limit) + " (" + std::to_string(pct) + "%)";
  }
  // Keep the count visible: cut the texts from the left to fit the width.
  size_t width = static_cast<size_t>(terminalWidth(fd)) - 1;
  size_t room = width > count.size() + 2 ? width - count.size() - 2 : 0;
  if (line.size() > room) line = room > 3 ? "..." + line.substr(line.size() - (room - 3)) : "";
  // CR, the line, then erase whatever an earlier, longer line left behind.
  writeAll(fd, "\r" + line + "  " + count + "\x1b[K");
  lineOpen = true;
}
