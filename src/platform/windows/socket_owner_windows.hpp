#pragma once
// Whether the other end of a loopback TCP connection is a program of this
// one's user: the connection's row in the system's TCP table names the
// process that holds the peer's socket, whose token names its user.

#include <winsock2.h>

#include <expected>
#include <string>

namespace velko {

// False for another user's program, one that cannot be opened to tell, and
// a peer no process holds any more; the error is the system's text when
// the table cannot be read.
std::expected<bool, std::string> tcp_peer_is_own_user(SOCKET socket);

}  // namespace velko
