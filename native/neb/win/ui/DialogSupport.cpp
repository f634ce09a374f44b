// Placement, icon and text helpers of the launcher's windows.
#include "DialogSupport.h"

#include <vector>

#include "resource_ids.h"

// Integer halves of the spare space: a 700-pixel-wide window on a 1920-pixel screen gets x = 610;
// a window wider than the screen gets a negative x.
void placeCentred(HWND window, int width, int height) {
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HICON launcherIcon() { return LoadIconA(GetModuleHandleA(nullptr), NEB_ICON_NAME); }

// If the resource is missing nothing is sent; otherwise the same icon serves both sizes.
void setLauncherIcon(HWND window) {
  if (HICON icon = launcherIcon()) {
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
}

// The length can exceed the text copied, so the result is sized by what GetWindowTextA returned; a
// failure gives an empty string.
std::string windowText(HWND window) {
  int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(window, buf.data(), length + 1);
  return std::string(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
}
