// message_box_driver PROGRAM: runs PROGRAM (a program without a console),
// answers each of its "Debug Message" boxes with OK and prints the box's
// text as "MESSAGE: <text>" lines, then "EXIT <status>". Gives up after 60 s
// (the program is ended, status 2).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The text a message box shows sits in its static control of this id.
constexpr int kMessageTextId = 0xFFFF;

HWND findDebugMessage(DWORD pid) {
  HWND box = nullptr;
  while ((box = FindWindowExA(nullptr, box, "#32770", "Debug Message")) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(box, &owner);
    if (owner == pid) return box;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: message_box_driver PROGRAM\n");
    return 2;
  }
  std::string line = std::string("\"") + argv[1] + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(argv[1], &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "cannot start %s: error %lu\n", argv[1], GetLastError());
    return 2;
  }
  CloseHandle(pi.hThread);
  DWORD deadline = GetTickCount() + 60000;
  while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
    if (static_cast<LONG>(GetTickCount() - deadline) > 0) {
      TerminateProcess(pi.hProcess, 2);
      fprintf(stderr, "gave up waiting for %s\n", argv[1]);
      return 2;
    }
    HWND box = findDebugMessage(pi.dwProcessId);
    if (!box) continue;
    char text[4096] = "";
    GetDlgItemTextA(box, kMessageTextId, text, sizeof text);
    printf("MESSAGE: %s\n", text);
    fflush(stdout);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Wait for this box to go before looking for the next one.
    while (IsWindow(box) && WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  printf("EXIT %lu\n", status);
  return 0;
}
