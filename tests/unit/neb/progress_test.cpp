// The one-line progress display: silent unless drawing is on, one redrawn
// line while downloading, ended by a newline.
#include "Progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// Everything written to the pipe so far.
std::string drain(int fd) {
  std::string out;
  char b[4096];
  for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;) out.append(b, n);
  return out;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, pipe(fds));
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  // The time the Progress objects see: moves only when a test moves it.
  std::chrono::steady_clock::time_point now{};
  Progress::Clock clock() {
    return [this] { return now; };
  }
  int fds[2];
};

TEST_F(ProgressTest, SilentWhenNotDrawing) {
  {
    Progress p(fds[1], false);
    p.setProgressLimit(100);
    p.updateProgress("app", "lib/a.jar", 50);
    p.endProgress();
    EXPECT_EQ(50, p.getDone());
  }
  EXPECT_EQ("", drain(fds[0]));
}

TEST_F(ProgressTest, DrawsOneLineAndEndsIt) {
  Progress p(fds[1], true, clock());
  p.reset();
  p.setProgressLimit(20480);
  p.updateProgress("app", "analyzing package changes", 0);
  std::string first = drain(fds[0]);
  EXPECT_EQ(0u, first.find("\rapp: analyzing package changes  0 B of 20 KiB (0%)")) << first;
  // Redraws are spaced out: none until the interval has passed, then one
  // with everything counted so far.
  for (int i = 0; i < 9; ++i) p.updateProgress(nullptr, "lib/a.jar", 1024);
  now += Progress::kRedrawInterval - std::chrono::milliseconds(1);
  p.updateProgress(nullptr, "lib/a.jar", 1024);
  EXPECT_EQ("", drain(fds[0]));
  now += std::chrono::milliseconds(1);
  p.updateProgress(nullptr, "lib/a.jar", 0);
  std::string middle = drain(fds[0]);
  EXPECT_EQ(0u, middle.find("\rapp: lib/a.jar  10 KiB of 20 KiB (50%)")) << middle;
  p.updateProgress(nullptr, "lib/b.jar", 10240);
  p.endProgress();
  std::string last = drain(fds[0]);
  EXPECT_NE(std::string::npos, last.find("\rapp: lib/b.jar  20 KiB of 20 KiB (100%)")) << last;
  EXPECT_EQ('\n', last.back());
  p.endProgress();  // once only
  EXPECT_EQ("", drain(fds[0]));
}

}  // namespace
