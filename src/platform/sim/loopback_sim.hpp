#pragma once
// Loopback connections in memory, timed on a clock (a virtual one in the
// tests): clients arrive at a set time and send scripted pieces, each after
// a pause; waiting for a piece sleeps on the clock, so a silent or slow
// client costs no real time.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/loopback.hpp"

namespace velko {

class SimulatedLoopback final : public LoopbackNetwork, public std::enable_shared_from_this<SimulatedLoopback> {
 public:
  struct Piece {
    Clock::Duration after{0};  // the pause before these bytes
    std::string bytes;
  };
  struct Client {
    // Pending on the listener from this time of the clock on.
    Clock::Duration arrives{0};
    std::vector<Piece> pieces;
    // After its last piece the client closes; otherwise it stays silent.
    bool closes = true;
    // A program of another user of the machine.
    bool another_user = false;
  };
  // What a client was sent, and whether the server closed the connection.
  struct Received {
    std::string bytes;
    bool closed = false;
    std::optional<Clock::Duration> closed_at;
  };

  explicit SimulatedLoopback(std::shared_ptr<Clock> clock);

  std::expected<std::unique_ptr<LoopbackListener>, std::string> listen() override;

  // Queues a client on the listener at `port`; false (connection refused)
  // when nothing listens there. The number identifies its answer.
  std::optional<std::size_t> connect(std::uint16_t port, Client client);
  Received received(std::size_t client) const;
  bool listening(std::uint16_t port) const;
  // How many times a listener was asked for a pending connection.
  std::size_t accept_calls() const;
  // Makes the next listen() fail with this text.
  void fail_listen_with(std::string text);

 private:
  friend class SimulatedListener;
  friend class SimulatedConnection;
  struct Queued {
    std::size_t id;
    Client client;
  };

  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::uint16_t next_port_ = 41000;
  std::map<std::uint16_t, std::deque<Queued>> listeners_;
  std::vector<Received> received_;
  std::size_t accept_calls_ = 0;
  std::optional<std::string> listen_failure_;
};

}  // namespace velko
