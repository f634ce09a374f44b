// The download window ("Download": a label and a progress bar) and the
// thread that runs it. The windows belong to that thread; other threads
// only send or post messages to them.
#ifndef NEB_WIN_UI_PROGRESSWINDOW_H
#define NEB_WIN_UI_PROGRESSWINDOW_H

#include <windows.h>

#include <memory>

#include "ProgressHooks.h"

class ProgressWindow {
 public:
  // Starts the window thread and waits up to waitMs for its windows. Null
  // when the thread could not start, made no window, or was too late; a
  // late thread then destroys its windows itself. Nothing of the caller's
  // is used by the thread after open() has returned.
  static std::unique_ptr<ProgressWindow> open(DWORD waitMs, ProgressWindowHooks hooks = {});

  // Closes the window: posts WM_DESTROY, which ends the window thread.
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Blocking sends to the window thread.
  void setRange(int low, int high, int step);
  void setPosition(int position);
  void setLabel(const char* text);
  void setTitle(const char* text);

  HWND mainWindow() const { return main_; }

 private:
  ProgressWindow(HWND main, HWND label, HWND bar) : main_(main), label_(label), bar_(bar) {}

  HWND main_;
  HWND label_;
  HWND bar_;
};

#endif  // NEB_WIN_UI_PROGRESSWINDOW_H
