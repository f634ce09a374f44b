// The dialog that lets the user choose the install directory. Cancelling
// it (Esc or the close box, then Yes) ends the launcher with status 1.
#include <windows.h>

#include <cstring>
#include <string>

#include "DialogSupport.h"
#include "ProxyText.h"
#include "debug.h"
#include "nebmain.h"
#include "resource_ids.h"
#include "util.h"

namespace {

// What DialogBoxParam returns; failures give 0 or -1.
constexpr INT_PTR kAccepted = 1;
constexpr INT_PTR kCancelled = 2;

// Pixel size of the dialog on the screen.
constexpr int kWidth = 700;
constexpr int kHeight = 175;

struct InstallDirRequest {
  char* dir;  // NEB_MAX_PATH bytes: the default in, the choice out
  const char* name;
};

void askToCancel(HWND dialog) {
  if (MessageBoxA(dialog, "Do you wish to cancel the installation?", "Cancel Install?",
                  MB_YESNO | MB_ICONQUESTION) == IDYES)
    EndDialog(dialog, kCancelled);
}

// A blank field, or one too long for the path buffer, leaves the dialog
// open.
void accept(HWND dialog, InstallDirRequest* request) {
  std::string text = windowText(GetDlgItem(dialog, IDC_INSTALL_DIR));
  if (isBlankText(text.c_str()) || text.size() >= NEB_MAX_PATH) return;
  memcpy(request->dir, text.c_str(), text.size() + 1);
  EndDialog(dialog, kAccepted);
}

INT_PTR CALLBACK installDirProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* request = reinterpret_cast<InstallDirRequest*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      if (request->name && *request->name) {
        std::string title = "Select an installation directory for '";
        title += request->name;
        title += "'";
        SetWindowTextA(dialog, title.c_str());
      }
      SendDlgItemMessageA(dialog, IDC_INSTALL_DIR, EM_LIMITTEXT, NEB_MAX_PATH - 1, 0);
      SetDlgItemTextA(dialog, IDC_INSTALL_DIR, request->dir);
      setLauncherIcon(dialog);
      placeCentred(dialog, kWidth, kHeight);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_INSTALL_OK:
          accept(dialog,
                 reinterpret_cast<InstallDirRequest*>(GetWindowLongPtrA(dialog, DWLP_USER)));
          return TRUE;
        case IDCANCEL:  // Esc
          askToCancel(dialog);
          return TRUE;
      }
      break;
    case WM_CLOSE:
      askToCancel(dialog);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void getInstallDirFromUser(char* dir, const char* name) {
  InstallDirRequest request{dir, name};
  INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_INSTALL_DIR),
                                   nullptr, installDirProc, reinterpret_cast<LPARAM>(&request));
  if (result == kCancelled) throw NebExit{1};
  if (result != kAccepted)
    tell_dbg("install DialogBox failed: err %d\n", static_cast<int>(GetLastError()));
}
