// The progress window: its windows, the bar's arithmetic, closing, many
// reporting threads, and a window thread that reports too late.
#include "Progress.h"

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui_driver.h"

namespace {

HWND progressWindow() { return FindWindowA("TWProgWindow", nullptr); }

// Waits up to 5 s for the progress window to be gone.
bool windowGone() {
  for (int i = 0; i < 500; ++i) {
    if (!progressWindow()) return true;
    Sleep(10);
  }
  return false;
}

struct Shown {
  HWND main;
  HWND label;
  HWND bar;
};

Shown shown() {
  HWND main = progressWindow();
  return {main, main ? childOfClass(main, "Static") : nullptr,
          main ? childOfClass(main, "msctls_progress32") : nullptr};
}

int barPosition(HWND bar) { return static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0)); }

class Event {
 public:
  Event() : h(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h); }
  void set() { SetEvent(h); }
  bool wait(DWORD ms) { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE h;
};

// Each test starts without a progress window and leaves none behind.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(windowGone()); }
  void TearDown() override { EXPECT_TRUE(windowGone()); }
};

}  // namespace

TEST_F(ProgressTest, WindowOnItsOwnThread) {
  {
    Progress p;
    ASSERT_TRUE(p.hasWindow());
    Shown w = shown();
    ASSERT_NE(nullptr, w.main);
    EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(w.main, nullptr));
    EXPECT_TRUE(IsWindowVisible(w.main));
    EXPECT_EQ("Download", textOf(w.main));
    LONG style = GetWindowLongA(w.main, GWL_STYLE);
    EXPECT_EQ(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
              style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    ASSERT_NE(nullptr, w.label);
    EXPECT_EQ("Download:", textOf(w.label));
    ASSERT_NE(nullptr, w.bar);
    EXPECT_EQ("Progress Test", textOf(w.bar));
    EXPECT_TRUE(GetWindowLongA(w.bar, GWL_STYLE) & WS_BORDER);
    RECT r;
    GetWindowRect(w.main, &r);
    EXPECT_EQ(500, r.right - r.left);
    EXPECT_EQ(150, r.bottom - r.top);
    EXPECT_NE(0u, GetClassLongPtrA(w.main, GCLP_HICON));
  }
  // The destructor closes it.
  EXPECT_TRUE(windowGone());
}

TEST_F(ProgressTest, BarTitleAndLabelFollowTheUpdates) {
  Progress p;
  Shown w = shown();
  ASSERT_NE(nullptr, w.bar);
  p.reset();
  p.setProgressLimit(1000);
  PBRANGE range{};
  SendMessageA(w.bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(0, range.iLow);
  EXPECT_EQ(100, range.iHigh);
  p.updateProgress("app", "analyzing package changes", 0);
  EXPECT_EQ("app", textOf(w.main));
  EXPECT_EQ("analyzing package changes", textOf(w.label));
  EXPECT_EQ(0, barPosition(w.bar));
  p.updateProgress(nullptr, "lib/a.jar", 250);
  EXPECT_EQ("app", textOf(w.main));
  EXPECT_EQ("lib/a.jar", textOf(w.label));
  EXPECT_EQ(25, barPosition(w.bar));
  p.updateProgress(nullptr, nullptr, 750);  // reaches the limit
  EXPECT_EQ(100, barPosition(w.bar));
  EXPECT_EQ("lib/a.jar", textOf(w.label));
  p.updateProgress(nullptr, nullptr, 10);  // past it
  EXPECT_EQ(100, barPosition(w.bar));
  EXPECT_EQ(1010, p.getDone());
  p.reset();
  EXPECT_EQ(0, barPosition(w.bar));
  // A new limit starts a new count.
  p.setProgressLimit(0);
  EXPECT_EQ(1, p.getLimit());
  EXPECT_EQ(0, p.getDone());
  p.updateProgress(nullptr, nullptr, 1);
  EXPECT_EQ(100, barPosition(w.bar));
}

TEST_F(ProgressTest, LargeDownloadsAndUpdatesBeforeAnyLimit) {
  Progress p;
  Shown w = shown();
  ASSERT_NE(nullptr, w.bar);
  // Document fetches report before the update knows its size.
  p.updateProgress("Connecting...", "http://h:7001/drp-exports/app/index.osd", 0);
  p.updateProgress("Reading...", nullptr, 512);
  EXPECT_EQ("Reading...", textOf(w.main));
  EXPECT_EQ(0, barPosition(w.bar));
  // 1.5 GB of 2 GB: the percentage must not overflow.
  p.setProgressLimit(2000000000);
  for (int i = 0; i < 3; ++i) p.updateProgress(nullptr, nullptr, 500000000);
  EXPECT_EQ(75, barPosition(w.bar));
}

TEST_F(ProgressTest, EndProgressClosesTheWindowAndLaterCallsOnlyCount) {
  Progress p;
  ASSERT_TRUE(p.hasWindow());
  p.endProgress();
  EXPECT_FALSE(p.hasWindow());
  EXPECT_TRUE(windowGone());
  p.setProgressLimit(10);
  p.updateProgress("Code Update Complete", "Loading Java VM:", 5);
  p.endProgress();
  EXPECT_EQ(5, p.getDone());
}

TEST_F(ProgressTest, ManyThreadsReportThroughOneObject) {
  Progress p;
  Shown w = shown();
  ASSERT_NE(nullptr, w.bar);
  p.setProgressLimit(1600);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&p, t] {
      std::string name = "file" + std::to_string(t);
      for (int i = 0; i < 100; ++i) p.updateProgress(nullptr, name.c_str(), 4);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1600, p.getDone());
  EXPECT_EQ(100, barPosition(w.bar));
}

TEST_F(ProgressTest, WindowThreadThatReportsTooLateCleansUpAlone) {
  Event mayCreate, offered;
  std::atomic<int> adopted{-1};
  ProgressWindowHooks hooks;
  hooks.beforeCreate = [&mayCreate] { mayCreate.wait(10000); };
  hooks.afterOffer = [&adopted, &offered](bool a) {
    adopted = a ? 1 : 0;
    offered.set();
  };
  {
    // The constructor gives up after 50 ms; the object is gone before the
    // window thread even begins to make its window.
    Progress p(50, hooks);
    EXPECT_FALSE(p.hasWindow());
    p.setProgressLimit(10);
    p.updateProgress("app", "x", 10);
    EXPECT_EQ(10, p.getDone());
  }
  mayCreate.set();
  ASSERT_TRUE(offered.wait(10000));
  EXPECT_EQ(0, adopted.load());
  EXPECT_TRUE(windowGone());
}

TEST_F(ProgressTest, WindowThreadInTimeIsAdopted) {
  Event offered;
  std::atomic<int> adopted{-1};
  ProgressWindowHooks hooks;
  hooks.afterOffer = [&adopted, &offered](bool a) {
    adopted = a ? 1 : 0;
    offered.set();
  };
  Progress p(Progress::kWindowWaitMs, hooks);
  EXPECT_TRUE(p.hasWindow());
  ASSERT_TRUE(offered.wait(10000));
  EXPECT_EQ(1, adopted.load());
}
