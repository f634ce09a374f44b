// Finding and driving windows of another thread.
#include "ui_driver.h"

#include <vector>

namespace {

struct Search {
  const char* cls;
  const char* title;
  HWND found = nullptr;
};

// The class must match exactly with case and the title exactly; returning FALSE ends the
// enumeration at the first match.
BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  char cls[64] = {0};
  GetClassNameA(window, cls, sizeof cls);
  if (IsWindowVisible(window) && lstrcmpA(cls, s->cls) == 0 && textOf(window) == s->title) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

struct ChildSearch {
  const char* cls;
  const char* text;
  HWND found = nullptr;
};

// A null class or text matches any window; the class is compared without case, and
// EnumChildWindows also visits descendants of children.
BOOL CALLBACK matchChild(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<ChildSearch*>(param);
  char cls[64] = {0};
  GetClassNameA(window, cls, sizeof cls);
  if ((!s->cls || lstrcmpiA(cls, s->cls) == 0) && (!s->text || textOf(window) == s->text)) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

// "#32770" is the class of dialogs and message boxes; every window is visited, so the count covers
// them all.
BOOL CALLBACK countDialog(HWND window, LPARAM param) {
  char cls[64] = {0};
  GetClassNameA(window, cls, sizeof cls);
  if (IsWindowVisible(window) && lstrcmpA(cls, "#32770") == 0) ++*reinterpret_cast<int*>(param);
  return TRUE;
}

}  // namespace

// Polls every 10 ms from 0 to timeoutMs, so 5000 gives 501 searches, plus the time each takes.
HWND waitForWindow(DWORD owner, const char* cls, const char* title, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    Search s{cls, title};
    EnumThreadWindows(owner, matchWindow, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    Sleep(10);
  }
  return nullptr;
}

int countVisibleDialogs(DWORD owner) {
  int count = 0;
  EnumThreadWindows(owner, countDialog, reinterpret_cast<LPARAM>(&count));
  return count;
}

HWND waitForDialog(DWORD owner, const char* title) { return waitForWindow(owner, "#32770", title); }

// Text longer than 1023 characters is cut.
std::string textOf(HWND window) {
  char buf[1024] = {0};
  GetWindowTextA(window, buf, sizeof buf);
  return buf;
}

std::string itemText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }

HWND childOfClass(HWND parent, const char* cls) {
  ChildSearch s{cls, nullptr};
  EnumChildWindows(parent, matchChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

bool hasChildText(HWND parent, const char* text) {
  ChildSearch s{nullptr, text};
  EnumChildWindows(parent, matchChild, reinterpret_cast<LPARAM>(&s));
  return s.found != nullptr;
}

// SendMessageA waits until the dialog's thread has set the text, unlike the posted clicks.
void typeInto(HWND dialog, int id, const char* text) {
  SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void clickButton(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void pressEsc(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  // The lParam values give repeat count 1 and scan code 1; the key-up value also sets the
  // previous-state and transition bits.
  PostMessageA(control, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageA(control, WM_KEYUP, VK_ESCAPE, 0xC0010001);
}

void clickCloseBox(HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

bool staysOpen(HWND window) {
  // Let the owner handle what was posted to it. A dialog that ends is
  // hidden at once and destroyed soon after, so a window still shown now
  // has stayed open.
  Sleep(150);
  // A cross-thread send returns only once the owner thread takes in messages again, so it is not
  // busy in a handler when visibility is read.
  SendMessageA(window, WM_NULL, 0, 0);
  return IsWindow(window) && IsWindowVisible(window);
}
