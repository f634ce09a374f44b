// The window thread of the progress display. The opener and the thread
// share one heap record; each holds a reference, so a thread that reports
// after the opener gave up still finds its record alive, sees that nobody
// waits, and cleans up on its own.
#include "ProgressWindow.h"

#include <commctrl.h>

#include <mutex>

#include "DialogSupport.h"
#include "debug.h"

namespace {

const char kClassName[] = "TWProgWindow";
constexpr SIZE_T kThreadStackSize = 200000;
constexpr int kWidth = 500;
constexpr int kHeight = 150;

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = nullptr) : h_(h) {}
  ~UniqueHandle() {
    if (h_) CloseHandle(h_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

struct Windows {
  HWND main = nullptr;
  HWND label = nullptr;
  HWND bar = nullptr;
};

// What the opener and the window thread share.
struct WindowThreadRecord {
  explicit WindowThreadRecord(ProgressWindowHooks h) : hooks(std::move(h)) {}
  UniqueHandle ready{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  ProgressWindowHooks hooks;
  std::mutex mu;
  bool openerWaits = true;  // guarded by mu
  bool published = false;   // guarded by mu
  Windows windows;          // guarded by mu
};

bool registerWindowClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = launcherIcon();
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExA(&wc) != 0;
  }();
  return registered;
}

Windows createWindows() {
  Windows w;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  w.main = CreateWindowExA(0, kClassName, "Download", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0,
                           0, kWidth, kHeight, nullptr, nullptr, instance, nullptr);
  if (!w.main) return Windows{};
  placeCentred(w.main, kWidth, kHeight);
  w.label = CreateWindowExA(0, "STATIC", "Download:", WS_CHILD | WS_VISIBLE, 10, 30, 500, 30,
                            w.main, nullptr, instance, nullptr);
  w.bar = CreateWindowExA(0, PROGRESS_CLASSA, "Progress Test", WS_CHILD | WS_VISIBLE | WS_BORDER,
                          10, 70, 480, 20, w.main, nullptr, instance, nullptr);
  if (!w.label || !w.bar) {
    DestroyWindow(w.main);
    return Windows{};
  }
  ShowWindow(w.main, SW_SHOW);
  UpdateWindow(w.main);
  return w;
}

// Runs until WM_DESTROY is posted to the main window.
void runMessageLoop(HWND main) {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // The destructor posts WM_DESTROY, so it arrives here as a queued message and is caught before
    // dispatch. DestroyWindow then runs on this thread, because a window can only be destroyed by
    // the thread that created it.
    if (msg.message == WM_DESTROY && msg.hwnd == main) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  DestroyWindow(main);
}

DWORD WINAPI windowThread(LPVOID param) {
  // The thread's own reference to the record, whatever the opener does.
  std::shared_ptr<WindowThreadRecord> record;
  {
    // open() passes a heap-allocated shared_ptr through the thread parameter. The unique_ptr
    // deletes it at the end of this block, after the copy in record has taken its own reference.
    std::unique_ptr<std::shared_ptr<WindowThreadRecord>> handed(
        static_cast<std::shared_ptr<WindowThreadRecord>*>(param));
    record = *handed;
  }
  if (record->hooks.beforeCreate) record->hooks.beforeCreate();
  Windows w = registerWindowClass() ? createWindows() : Windows{};
  bool adopted = false;
  {
    // openerWaits and published are read and written only under mu. So either this thread
    // publishes the windows and open() finds published set, or it sees that open() stopped waiting
    // and keeps the windows to destroy itself.
    std::lock_guard<std::mutex> lock(record->mu);
    if (w.main && record->openerWaits) {
      record->windows = w;
      record->published = true;
      adopted = true;
    }
  }
  // The event is set even when no window was made, so a waiting open() wakes at once rather than
  // sitting out waitMs. It then finds published false and returns null.
  SetEvent(record->ready.get());
  // Windows that were not adopted are destroyed here, because only their creating thread can
  // destroy them.
  if (!adopted && w.main) DestroyWindow(w.main);
  if (adopted) SetForegroundWindow(w.main);
  if (record->hooks.afterOffer && w.main) record->hooks.afterOffer(adopted);
  // When the loop ends the thread returns and its reference to the record is dropped; the record
  // is freed once open() has released its own reference too.
  if (adopted) runMessageLoop(w.main);
  return 0;
}

}  // namespace

std::unique_ptr<ProgressWindow> ProgressWindow::open(DWORD waitMs, ProgressWindowHooks hooks) {
  auto record = std::make_shared<WindowThreadRecord>(std::move(hooks));
  if (!record->ready.get()) {
    neb_trace("cannot CreateEvent: err %d\n", static_cast<int>(GetLastError()));
    return nullptr;
  }
  // CreateThread passes only a void*, so a heap copy of the shared_ptr carries the thread's
  // reference. It is deleted here if the thread never starts, and by windowThread otherwise.
  auto* handed = new std::shared_ptr<WindowThreadRecord>(record);
  UniqueHandle thread(CreateThread(nullptr, kThreadStackSize, windowThread, handed, 0, nullptr));
  if (!thread.get()) {
    neb_trace("CreateThread failure: err %d\n", static_cast<int>(GetLastError()));
    delete handed;
    return nullptr;
  }
  DWORD waited = WaitForSingleObject(record->ready.get(), waitMs);
  // The error code is saved straight after the wait so the trace below reports the wait's error.
  DWORD err = GetLastError();
  std::lock_guard<std::mutex> lock(record->mu);
  record->openerWaits = false;
  // The outcome rests on published, not on waited. Example: with waitMs 4000, a thread that takes
  // the lock just after the timeout but before this line still publishes, and open() returns its
  // windows despite WAIT_TIMEOUT. A signalled wait with nothing published means no window was
  // made, and it is not traced.
  if (!record->published) {
    if (waited != WAIT_OBJECT_0)
      neb_trace("gui notified failed ret=%d err %d\n", static_cast<int>(waited),
                static_cast<int>(err));
    return nullptr;
  }
  const Windows& w = record->windows;
  return std::unique_ptr<ProgressWindow>(new ProgressWindow(w.main, w.label, w.bar));
}

// PostMessageA is used, so the destructor does not wait for the window thread; runMessageLoop sees
// the message and destroys the window.
ProgressWindow::~ProgressWindow() { PostMessageA(main_, WM_DESTROY, 0, 0); }

void ProgressWindow::setRange(int low, int high, int step) {
  SendMessageA(bar_, PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
  SendMessageA(bar_, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void ProgressWindow::setPosition(int position) {
  SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void ProgressWindow::setLabel(const char* text) {
  // SendMessageA returns only after the window thread has handled the message, so text need only
  // stay valid for the length of this call.
  SendMessageA(label_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void ProgressWindow::setTitle(const char* text) {
  SendMessageA(main_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}
