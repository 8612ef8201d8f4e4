#pragma once
// TCP on the loopback interface, for short-lived local listeners such as the
// one a browser is sent back to after signing in. Only 127.0.0.1 is offered:
// nothing here ever listens on an outside interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace velko {

// One accepted connection; dropping it closes it.
class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // Waits at most `limit` for bytes and reads what is there (at most the
  // buffer's size). 0 means nothing more will be read: the peer closed, the
  // limit passed or the read failed.
  virtual std::size_t read_some(std::span<char> buffer, Clock::Duration limit) = 0;
  // What has come and was not read yet, without waiting: at most the
  // buffer's size. `ended` once nothing more will come (the peer closed or
  // the read failed), so that one server can look after many connections.
  struct Arrived {
    std::size_t count = 0;
    bool ended = false;
  };
  virtual Arrived read_arrived(std::span<char> buffer) = 0;
  // Sends every byte; the error is the system's text.
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
  // Whether the other end is a socket of this program's own user, as the
  // system records its owner: false for another user's, and for one that no
  // program holds any more. The error is the system's text when the owner
  // cannot be looked up at all.
  virtual std::expected<bool, std::string> peer_is_own_user() = 0;
};

// A listener bound to 127.0.0.1; dropping it closes it, so later connections
// are refused.
class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual std::uint16_t port() const = 0;
  // A connection that is already waiting, without blocking: null when none
  // is pending. The error is the system's text.
  virtual std::expected<std::unique_ptr<LoopbackConnection>, std::string> accept_pending() = 0;
};

class LoopbackNetwork {
 public:
  virtual ~LoopbackNetwork() = default;
  // Binds a listener to 127.0.0.1 on a port the system chooses; the error
  // is the system's text.
  virtual std::expected<std::unique_ptr<LoopbackListener>, std::string> listen() = 0;
};

}  // namespace velko
