// Runs a modal dialog on the test's thread while a driver acts on it from a
// second thread.
#ifndef NEB_WIN_UI_TESTS_DIALOG_RUNNER_H
#define NEB_WIN_UI_TESTS_DIALOG_RUNNER_H

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ui_driver.h"

// Calls show() on this thread; a driver thread waits for the dialog titled
// title and hands it to drive(). A driver that cannot find the dialog
// fails the test (the dialog then waits for the test's time limit).
inline void runDialog(const char* title, const std::function<void()>& show,
                      const std::function<void(HWND)>& drive) {
  DWORD ui = GetCurrentThreadId();
  std::thread driver([&] {
    HWND dialog = waitForDialog(ui, title);
    if (!dialog) {
      ADD_FAILURE() << "no dialog titled " << title;
      return;
    }
    drive(dialog);
  });
  show();
  driver.join();
}

#endif  // NEB_WIN_UI_TESTS_DIALOG_RUNNER_H
