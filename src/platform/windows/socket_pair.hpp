#pragma once
// A connected pair of loopback TCP sockets, both ends non-blocking: Winsock
// has no socketpair, and Qt's socket notifiers on Windows watch sockets, not
// pipes, so a thread that wakes the application's loop writes a byte here.
// Winsock must have been started.

#include <winsock2.h>  // first: windows.h would bring the old winsock.h

namespace velko::win {

// False, with both set to INVALID_SOCKET, when the pair cannot be made.
bool loopback_socket_pair(SOCKET& reading, SOCKET& writing);

}  // namespace velko::win
