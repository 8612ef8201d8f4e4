#include "platform/linux/socket_owner_linux.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/file_io.hpp"

namespace velko {
namespace {

// The socket id of the peer's end: its own address and port are our
// connection's remote ones, and its remote ones our local ones. Both ends
// are IPv4 on the wire; a dual-stack socket on the other side connected to
// a mapped address is found the same way. None when the connection has no
// peer any more (it was reset before it was even accepted) or is not IPv4.
std::optional<inet_diag_sockid> peer_socket_id(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return std::nullopt;
  }
  if (local.ss_family != AF_INET || remote.ss_family != AF_INET) return std::nullopt;
  const auto& ours = reinterpret_cast<const sockaddr_in&>(local);
  const auto& theirs = reinterpret_cast<const sockaddr_in&>(remote);
  inet_diag_sockid id{};
  id.idiag_sport = theirs.sin_port;
  id.idiag_dport = ours.sin_port;
  id.idiag_src[0] = theirs.sin_addr.s_addr;
  id.idiag_dst[0] = ours.sin_addr.s_addr;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return id;
}

// The id of the other end of the same connection.
inet_diag_sockid reversed(inet_diag_sockid id) {
  std::swap(id.idiag_sport, id.idiag_dport);
  std::swap(id.idiag_src, id.idiag_dst);
  return id;
}

std::expected<void, int> send_request(int netlink, const inet_diag_sockid& id) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id = id;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent =
        ::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(sizeof message)) return {};
    if (sent < 0 && errno == EINTR) continue;
    return std::unexpected(sent < 0 ? errno : EIO);
  }
}

constexpr std::size_t kHeaderSize = NLMSG_ALIGN(sizeof(nlmsghdr));

struct FoundSocket {
  uid_t owner;
  std::uint32_t inode;  // 0 when no program holds the socket any more
};

// The kernel answers an exact lookup with one message: the socket, or an
// error (ENOENT, read as none, when there is no such socket).
std::expected<std::optional<FoundSocket>, int> read_answer(int netlink) {
  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  ssize_t got = 0;
  do {
    got = ::recv(netlink, buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  const auto size = static_cast<std::size_t>(got);
  for (std::size_t at = 0; at + kHeaderSize <= size;) {
    nlmsghdr header{};
    std::memcpy(&header, buffer.data() + at, sizeof header);
    if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > size - at) return std::unexpected(EIO);
    const char* body = buffer.data() + at + kHeaderSize;
    const std::size_t body_size = header.nlmsg_len - kHeaderSize;
    if (header.nlmsg_type == NLMSG_ERROR) {
      if (body_size < sizeof(nlmsgerr)) return std::unexpected(EIO);
      nlmsgerr error{};
      std::memcpy(&error, body, sizeof error);
      if (error.error == -ENOENT) return std::expected<std::optional<FoundSocket>, int>(std::in_place);
      return std::unexpected(error.error < 0 ? -error.error : EIO);
    }
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (body_size < sizeof(inet_diag_msg)) return std::unexpected(EIO);
      inet_diag_msg socket{};
      std::memcpy(&socket, body, sizeof socket);
      return FoundSocket{socket.idiag_uid, socket.idiag_inode};
    }
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return std::unexpected(EIO);
}

std::expected<std::optional<FoundSocket>, int> look_up(int netlink, const inet_diag_sockid& id) {
  if (auto sent = send_request(netlink, id); !sent) return std::unexpected(sent.error());
  return read_answer(netlink);
}

using Owner = std::expected<std::optional<uid_t>, int>;

// No owner, made in place: GCC 12 takes a moved empty optional's unset
// value for a read of it.
Owner no_owner() { return Owner(std::in_place); }

}  // namespace

std::expected<std::optional<uid_t>, int> tcp_peer_owner(int fd) {
  const auto id = peer_socket_id(fd);
  if (!id) return no_owner();
  const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return std::unexpected(errno);
  const auto peer = look_up(netlink.get(), *id);
  if (!peer) return std::unexpected(peer.error());
  // A socket no program holds (closed, lingering until its packets are
  // done) has no inode; its recorded owner no longer speaks for anyone, and
  // a lingering one reads as root.
  if (*peer) return (*peer)->inode == 0 ? no_owner() : Owner((*peer)->owner);
  // No socket by that name: the peer's is gone, or this kernel looks up no
  // sockets at all. Our own end, which is there, tells which, so that a
  // system that cannot tell says so instead of turning everyone away.
  const auto ours = look_up(netlink.get(), reversed(*id));
  if (!ours) return std::unexpected(ours.error());
  if (!*ours) return std::unexpected(EOPNOTSUPP);
  return no_owner();
}

}  // namespace velko
