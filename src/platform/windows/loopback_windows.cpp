#include "platform/windows/loopback_windows.hpp"

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/windows/socket_owner_windows.hpp"
#include "platform/windows/win32_text.hpp"

namespace velko {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Winsock keeps the last error per thread and a later call may replace it, so this must run right
// after the call that failed.
std::string socket_error_text() { return windows_error_text(static_cast<DWORD>(::WSAGetLastError())); }

// Winsock is started once for the process and stays up: listeners may be
// made from any thread at any time.
std::expected<void, std::string> start_winsock() {
  // The outcome of the single attempt is kept, so a failed start is reported to every later caller
  // and not tried again. WSAStartup returns its error code directly; WSAGetLastError can't be used
  // for it.
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0) return std::unexpected(windows_error_text(static_cast<DWORD>(result)));
  return {};
}

bool set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  // The command's code has its top bit set; ioctlsocket takes it as a long.
  return ::ioctlsocket(socket, static_cast<long>(FIONBIO), &non_blocking) == 0;
}

// True when `socket` became readable (or failed, which the read then
// reports) before the deadline.
bool readable_before(SOCKET socket, SteadyClock::time_point deadline) {
  for (;;) {
    // Rounding up keeps a last fraction of a microsecond from becoming a wait of zero. A deadline
    // already past gives zero, so select is still asked once.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - SteadyClock::now()).count();
    const long long wait = std::max<long long>(left, 0);
    timeval limit{};
    // With 2.5 s left, 2500000 microseconds split into 2 s and 500000 microseconds. One wait is
    // capped at a day; for a later deadline the loop goes round again.
    limit.tv_sec = static_cast<long>(std::min<long long>(wait / 1000000, 86400));
    limit.tv_usec = static_cast<long>(wait % 1000000);
    // select overwrites the set with its answer, so it is filled anew on each round. Its first
    // argument is ignored on Windows.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    const int got = ::select(0, &readable, nullptr, nullptr, &limit);
    if (got > 0) return true;
    if (got < 0 || SteadyClock::now() >= deadline) return false;
  }
}

class SocketConnection final : public LoopbackConnection {
 public:
  explicit SocketConnection(SOCKET socket) : socket_(socket) {}
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;
  ~SocketConnection() override { ::closesocket(socket_); }

  // Zero stands for a passed limit, a closed peer and a failed read alike. `read_arrived` is the
  // call that tells an empty socket from an ended one.
  std::size_t read_some(std::span<char> buffer, Clock::Duration limit) override {
    if (buffer.empty() || limit <= Clock::Duration::zero()) return 0;
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(limit);
    if (!readable_before(socket_, deadline)) return 0;
    // recv takes an int, so a larger buffer is offered only up to 2^30 bytes.
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int got = ::recv(socket_, buffer.data(), size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  Arrived read_arrived(std::span<char> buffer) override {
    if (buffer.empty()) return {};
    // A deadline already past: select only looks.
    if (!readable_before(socket_, SteadyClock::now())) return {};
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int got = ::recv(socket_, buffer.data(), size, 0);
    // The socket was readable, so a recv without bytes means the peer closed or the connection
    // failed. The flag reports that; nothing arrived yet gives zero bytes without it.
    if (got > 0) return {static_cast<std::size_t>(got), false};
    return {0, true};
  }

  // send may take only part of the bytes, so the rest is offered again until none is left. After
  // an error some of the bytes may already have been sent.
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
      const int sent = ::send(socket_, bytes.data(), size, 0);
      if (sent == SOCKET_ERROR) return std::unexpected(socket_error_text());
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
  }

  std::expected<bool, std::string> peer_is_own_user() override { return tcp_peer_is_own_user(socket_); }

 private:
  SOCKET socket_;
};

class SocketListener final : public LoopbackListener {
 public:
  SocketListener(SOCKET socket, std::uint16_t port) : socket_(socket), port_(port) {}
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;
  ~SocketListener() override { ::closesocket(socket_); }

  std::uint16_t port() const override { return port_; }

  // Never waits, because the listener is non-blocking. A null pointer is a successful answer
  // meaning no client is waiting; an error means accept itself failed.
  std::expected<std::unique_ptr<LoopbackConnection>, std::string> accept_pending() override {
    const SOCKET accepted = ::accept(socket_, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK) return nullptr;
      return std::unexpected(socket_error_text());
    }
    // An accepted socket inherits the listener's non-blocking mode; its
    // reads wait in select with a limit instead.
    auto connection = std::make_unique<SocketConnection>(accepted);
    // The connection object already owns the socket, so this return closes it, after the error
    // text has been read.
    if (!set_blocking(accepted, true)) return std::unexpected(socket_error_text());
    return connection;
  }

 private:
  SOCKET socket_;
  std::uint16_t port_;
};

class SocketNetwork final : public LoopbackNetwork {
 public:
  std::expected<std::unique_ptr<LoopbackListener>, std::string> listen() override {
    if (auto started = start_winsock(); !started) return std::unexpected(started.error());
    // Not inherited by the programs this one starts.
    const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return std::unexpected(socket_error_text());
    // Without it another program could bind the same port more specifically
    // and take the connections meant for this one.
    BOOL exclusive = TRUE;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port. getsockname later writes the chosen one into
    // `address`, where the listener's port is read from.
    address.sin_port = 0;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // The order matters: exclusive use must be set before bind to have effect, and the port is
    // known only after bind. The first step to fail stops the chain, so the error read next
    // belongs to it.
    if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0 ||
        ::bind(socket, generic, size) != 0 || ::listen(socket, SOMAXCONN) != 0 ||
        ::getsockname(socket, generic, &size) != 0 || !set_blocking(socket, false)) {
      // Read before closesocket, which could replace the error.
      const std::string error = socket_error_text();
      ::closesocket(socket);
      return std::unexpected(error);
    }
    return std::make_unique<SocketListener>(socket, ::ntohs(address.sin_port));
  }
};

}  // namespace

std::shared_ptr<LoopbackNetwork> make_windows_loopback_network() { return std::make_shared<SocketNetwork>(); }

}  // namespace velko
