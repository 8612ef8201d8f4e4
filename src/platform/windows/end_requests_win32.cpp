#include "platform/windows/end_requests_win32.hpp"

#include "platform/windows/socket_pair.hpp"  // first: winsock2.h before windows.h

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velko {
namespace {

class Win32EndRequests;
std::mutex watcher_lock;
Win32EndRequests* watcher = nullptr;  // under watcher_lock

class Win32EndRequests final : public EndRequests {
 public:
  Win32EndRequests(SOCKET reading, SOCKET writing) : reading_(reading), writing_(writing) {}

  ~Win32EndRequests() override {
    ::SetConsoleCtrlHandler(&Win32EndRequests::console_event, FALSE);
    {
      std::lock_guard lock(watcher_lock);
      watcher = nullptr;
    }
    if (window_thread_id_ != 0) ::PostThreadMessageW(window_thread_id_, WM_QUIT, 0, 0);
    if (window_thread_.joinable()) window_thread_.join();
    ::closesocket(reading_);
    ::closesocket(writing_);
    ::WSACleanup();
  }
  Win32EndRequests(const Win32EndRequests&) = delete;
  Win32EndRequests& operator=(const Win32EndRequests&) = delete;

  // Starts the window's thread and waits until its window exists.
  bool start() {
    std::atomic<int> state{0};  // 1 made, -1 failed
    window_thread_ = std::thread([this, &state] { run_window(state); });
    state.wait(0);
    if (state.load() < 0) return false;
    ::SetConsoleCtrlHandler(&Win32EndRequests::console_event, TRUE);
    return true;
  }

  int descriptor() const override { return static_cast<int>(reading_); }

  bool take() override {
    char buffer[64];
    bool came = false;
    while (::recv(reading_, buffer, sizeof buffer, 0) > 0) came = true;
    return came;
  }

  // True for the first request; a later one is left to the system's default.
  bool request() {
    if (requested_.exchange(true)) return false;
    const char byte = 'e';
    ::send(writing_, &byte, 1, 0);
    return true;
  }

 private:
  static BOOL WINAPI console_event(DWORD event) {
    switch (event) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT:
      case CTRL_CLOSE_EVENT:
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT: {
        std::lock_guard lock(watcher_lock);
        // FALSE hands the event on to the default handler, which ends the process.
        return watcher != nullptr && watcher->request() ? TRUE : FALSE;
      }
      default:
        return FALSE;
    }
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_QUERYENDSESSION:
        return TRUE;  // the program does not hold the session up
      case WM_ENDSESSION:
        if (wparam != FALSE) {
          std::lock_guard lock(watcher_lock);
          if (watcher != nullptr) watcher->request();
        }
        return 0;
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }

  void run_window(std::atomic<int>& state) {
    window_thread_id_ = ::GetCurrentThreadId();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32EndRequests::window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kEndRequestsWindowClass;
    ::RegisterClassExW(&window_class);  // fails harmlessly when a former watcher registered it
    // A top-level window (never shown): message-only windows get no session messages.
    HWND window = ::CreateWindowExW(0, kEndRequestsWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                    window_class.hInstance, nullptr);
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts to it
    state.store(window != nullptr ? 1 : -1);
    state.notify_all();
    if (window == nullptr) return;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::DestroyWindow(window);
  }

  SOCKET reading_;
  SOCKET writing_;
  std::atomic<bool> requested_{false};
  std::thread window_thread_;
  std::atomic<DWORD> window_thread_id_{0};
};

}  // namespace

std::shared_ptr<EndRequests> watch_windows_end_requests() {
  std::shared_ptr<Win32EndRequests> requests;
  {
    std::lock_guard lock(watcher_lock);
    if (watcher != nullptr) return nullptr;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
    SOCKET reading = INVALID_SOCKET, writing = INVALID_SOCKET;
    if (!win::loopback_socket_pair(reading, writing)) {
      ::WSACleanup();
      return nullptr;
    }
    requests = std::make_shared<Win32EndRequests>(reading, writing);
    watcher = requests.get();
  }
  // Outside the lock: a watcher that fails to start takes it again as it goes.
  if (!requests->start()) return nullptr;
  return requests;
}

}  // namespace velko
