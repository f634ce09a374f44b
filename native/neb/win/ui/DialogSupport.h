// Small pieces the launcher's dialogs and windows share.
#ifndef NEB_WIN_UI_DIALOGSUPPORT_H
#define NEB_WIN_UI_DIALOGSUPPORT_H

#include <windows.h>

#include <string>

// Gives window the pixel size width x height, centred on the primary screen.
void placeCentred(HWND window, int width, int height);
// Shows the launcher's icon in window's caption and task-bar button.
void setLauncherIcon(HWND window);
// The launcher's icon from the program's resources (shared, not freed).
HICON launcherIcon();
// The whole text of a window or control, however long.
std::string windowText(HWND window);

#endif  // NEB_WIN_UI_DIALOGSUPPORT_H
