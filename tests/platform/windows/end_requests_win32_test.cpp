// The session's end reaches the watcher's descriptor once; one watcher at a
// time, and another may follow when it goes.

#include <winsock2.h>  // first: windows.h would bring the old winsock.h

#include <windows.h>

#include "platform/windows/end_requests_win32.hpp"
#include "wine_check.hpp"

namespace {

// Whether the descriptor turns readable within five seconds.
bool readable(int descriptor) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(descriptor), &set);
  timeval wait{5, 0};
  return ::select(0, &set, nullptr, nullptr, &wait) == 1;
}

}  // namespace

int test_end_requests_win32() {
  velko::wine::Check check("end_requests_win32");
  auto requests = velko::watch_windows_end_requests();
  if (!check.that(requests != nullptr, "a watcher starts")) return check.result();
  check.that(velko::watch_windows_end_requests() == nullptr, "a second watcher is refused while one lives");
  check.that(!requests->take(), "no request before one comes");

  HWND window = ::FindWindowW(velko::kEndRequestsWindowClass, nullptr);
  if (check.that(window != nullptr, "the hidden window exists")) {
    check.equal(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT{TRUE}, "the session may end");
    ::SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    check.that(!requests->take(), "an end that was called off is no request");
    ::SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    check.that(readable(requests->descriptor()), "the session's end makes the descriptor readable");
    check.that(requests->take(), "and is taken");
    check.that(!requests->take(), "once");
  }

  requests.reset();
  auto again = velko::watch_windows_end_requests();
  check.that(again != nullptr, "a new watcher after the first went");
  return check.result();
}
