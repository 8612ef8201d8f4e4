#pragma once
// End requests on Windows: the session ending (WM_QUERYENDSESSION and
// WM_ENDSESSION, sent to a hidden top-level window of the watcher's own
// thread) and the console's control events (Ctrl+C, Ctrl+Break, the console
// closed, logoff, shutdown). Each writes a byte to a loopback socket pair
// whose reading end is the descriptor the event loop watches (Qt watches
// sockets on Windows); a request that comes after the first one has already
// asked the program to end ends the process as the system's default would.

#include <memory>

#include "platform/end_requests.hpp"

namespace velko {

// Null when the socket pair or the window cannot be made, or while another
// watcher lives (the console handler is the process's).
std::shared_ptr<EndRequests> watch_windows_end_requests();

// The class name of the watcher's hidden window, for the tests to find it.
inline constexpr const wchar_t* kEndRequestsWindowClass = L"VelkoEndRequests";

}  // namespace velko
