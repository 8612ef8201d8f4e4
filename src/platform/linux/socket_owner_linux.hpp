#pragma once
// Who made the socket at the other end of a TCP connection on this machine,
// as the kernel records it: looked up by the connection's addresses and
// ports over sock_diag (NETLINK_SOCK_DIAG), which gives the peer socket's
// owner without reading any other process.

#include <sys/types.h>

#include <expected>
#include <optional>

namespace velko {

// The uid that made the peer's socket of the connected IPv4 TCP socket
// `fd`; none when no program holds that socket any more (it was closed or
// reset) or it is not on this machine. The error is an errno of the lookup
// itself (EOPNOTSUPP where the kernel looks up no sockets).
std::expected<std::optional<uid_t>, int> tcp_peer_owner(int fd);

}  // namespace velko
