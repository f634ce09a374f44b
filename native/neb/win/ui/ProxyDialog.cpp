// The dialog that asks for the HTTP proxy. It closes only through its two
// buttons: Esc and the close box do nothing.
#include <windows.h>

#include <cstring>
#include <string>

#include "DialogSupport.h"
#include "ProxyText.h"
#include "URL.h"
#include "debug.h"
#include "resource_ids.h"

namespace {

constexpr INT_PTR kUseSettings = 1;
constexpr INT_PTR kNoProxy = 2;

constexpr int kWidth = 480;
constexpr int kHeight = 200;

// The host handed back lives here until the next call.
constexpr size_t kHostBufferSize = 255;
char hostBuffer[kHostBufferSize];

struct ProxyChoice {
  std::string host;
  unsigned short port = 0;
};

// The port must be a non-zero 16-bit number and the host field hold a
// word that fits the host buffer; otherwise the dialog stays open.
void useSettings(HWND dialog, ProxyChoice* choice) {
  std::string portText = windowText(GetDlgItem(dialog, IDC_PROXY_PORT));
  std::string hostText = windowText(GetDlgItem(dialog, IDC_PROXY_HOST));
  unsigned short port = 0;
  if (!parseProxyPortField(portText.c_str(), &port) || isBlankText(hostText.c_str())) return;
  std::string host = firstWord(hostText.c_str());
  if (host.size() >= kHostBufferSize) return;
  choice->host = host;
  choice->port = port;
  EndDialog(dialog, kUseSettings);
}

INT_PTR CALLBACK proxyProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      SendDlgItemMessageA(dialog, IDC_PROXY_HOST, EM_LIMITTEXT, kHostBufferSize - 1, 0);
      const char* host = URL::getProxyHost();
      SetDlgItemTextA(dialog, IDC_PROXY_HOST, host ? host : "");
      SetDlgItemTextA(dialog, IDC_PROXY_PORT,
                      host ? std::to_string(URL::getProxyPort()).c_str() : "");
      setLauncherIcon(dialog);
      placeCentred(dialog, kWidth, kHeight);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_PROXY_USE:
          useSettings(dialog, reinterpret_cast<ProxyChoice*>(GetWindowLongPtrA(dialog, DWLP_USER)));
          return TRUE;
        case IDC_PROXY_NONE:
          URL::setProxy(nullptr, URL::getProxyPort());
          EndDialog(dialog, kNoProxy);
          return TRUE;
        case IDCANCEL:  // Esc: the user must pick one of the buttons
          return TRUE;
      }
      break;
    case WM_CLOSE:
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void getProxyInfoFromUser(char** host, unsigned short* port) {
  ProxyChoice choice;
  INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROXY), nullptr,
                                   proxyProc, reinterpret_cast<LPARAM>(&choice));
  if (result == kUseSettings) {
    memcpy(hostBuffer, choice.host.c_str(), choice.host.size() + 1);
    *host = hostBuffer;
    *port = choice.port;
    return;
  }
  if (result != kNoProxy)
    neb_trace("HTTP Proxy DialogBox failed. system error %d\n", static_cast<int>(GetLastError()));
  *host = nullptr;
}
