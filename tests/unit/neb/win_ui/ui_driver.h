// Helpers that drive the launcher's dialogs and message boxes from a
// second thread, the way a user would: they find a window of the thread
// that shows it and send messages to its controls.
#ifndef NEB_WIN_UI_TESTS_UI_DRIVER_H
#define NEB_WIN_UI_TESTS_UI_DRIVER_H

#include <windows.h>

#include <string>

// The first visible top-level window of thread `owner` whose class is
// `cls` and whose title is `title`; waits up to timeoutMs, then null.
HWND waitForWindow(DWORD owner, const char* cls, const char* title, int timeoutMs = 5000);
// A dialog or message box ("#32770") of owner titled title.
HWND waitForDialog(DWORD owner, const char* title);

// How many dialogs and message boxes thread owner shows.
int countVisibleDialogs(DWORD owner);

std::string textOf(HWND window);
std::string itemText(HWND dialog, int id);
// The first child of parent whose class is cls.
HWND childOfClass(HWND parent, const char* cls);
// Whether some child of parent shows exactly text.
bool hasChildText(HWND parent, const char* text);

// Types text into control id (replacing its contents).
void typeInto(HWND dialog, int id, const char* text);
// Posts a click on button id: the dialog handles it on its own thread, so
// a click that opens a message box does not block the driver.
void clickButton(HWND dialog, int id);
// Posts the Esc key to control id, as the keyboard would.
void pressEsc(HWND dialog, int id);
// Posts a click on the close box.
void clickCloseBox(HWND window);

// Whether window is still shown after the dialog has handled everything
// posted to it so far.
bool staysOpen(HWND window);

#endif  // NEB_WIN_UI_TESTS_UI_DRIVER_H
