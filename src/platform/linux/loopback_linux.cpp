#include "platform/linux/loopback_linux.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "common/os_error.hpp"
#include "platform/linux/socket_owner_linux.hpp"

namespace velko {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Rounds up, so that 0.4 ms left becomes 1 and poll does not spin on zero just before the
// deadline. A deadline already past gives 0, which makes poll look once without waiting.
int milliseconds_until(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// True when `fd` became readable (or failed, which the read then reports)
// before the deadline.
bool readable_before(int fd, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int got = ::poll(&entry, 1, milliseconds_until(deadline));
    // The time left is computed anew on each round, so signals cannot stretch the wait.
    if (got < 0 && errno == EINTR) continue;
    return got > 0;
  }
}

class SocketConnection final : public LoopbackConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  // Two objects with the same descriptor would close it twice, the second time perhaps after its
  // number was given to something else.
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  ~SocketConnection() override { ::close(fd_); }

  // Zero stands alike for a timeout, a closed peer, an error and an empty buffer; read_arrived
  // does tell an ended connection from a quiet one.
  std::size_t read_some(std::span<char> buffer, Clock::Duration limit) override {
    if (buffer.empty() || limit <= Clock::Duration::zero()) return 0;
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(limit);
    for (;;) {
      if (!readable_before(fd_, deadline)) return 0;
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) return static_cast<std::size_t>(got);
      // Readiness can prove false by the time of the read. Since recv does not wait, the loop
      // returns to poll with the same deadline.
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return 0;
    }
  }

  Arrived read_arrived(std::span<char> buffer) override {
    // A recv into no space could return 0 and look like a closed peer.
    if (buffer.empty()) return {};
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) return {static_cast<std::size_t>(got), false};
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
      return {0, true};
    }
  }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a peer that went away must not end the process with SIGPIPE.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      // The kernel may take only part: of 10 bytes with 4 sent, the next round sends the remaining
      // 6. After an error, some bytes may already have gone out.
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
  }

  std::expected<bool, std::string> peer_is_own_user() override {
    const auto owner = tcp_peer_owner(fd_);
    if (!owner) return std::unexpected(os_error_text(owner.error()));
    // An owner that could not be determined counts as another user, whereas a failed lookup is
    // returned as an error.
    return owner->has_value() && **owner == ::geteuid();
  }

 private:
  int fd_;
};

class SocketListener final : public LoopbackListener {
 public:
  SocketListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;
  ~SocketListener() override { ::close(fd_); }

  std::uint16_t port() const override { return port_; }

  std::expected<std::unique_ptr<LoopbackConnection>, std::string> accept_pending() override {
    for (;;) {
      // The accepted socket blocks: its reads wait in poll(2) with a limit.
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::make_unique<SocketConnection>(fd);
      if (errno == EINTR) continue;
      // Null means that nobody is waiting, which is no error.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return nullptr;
      return std::unexpected(os_error_text(errno));
    }
  }

 private:
  int fd_;
  std::uint16_t port_;
};

class SocketNetwork final : public LoopbackNetwork {
 public:
  std::expected<std::unique_ptr<LoopbackListener>, std::string> listen() override {
    // Non-blocking from the start, so accept_pending never waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free one; getsockname then writes the chosen port into this
    // same structure.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd, generic, size) != 0 || ::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, generic, &size) != 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    return std::make_unique<SocketListener>(fd, ntohs(address.sin_port));
  }
};

}  // namespace

std::shared_ptr<LoopbackNetwork> make_loopback_network() { return std::make_shared<SocketNetwork>(); }

}  // namespace velko
