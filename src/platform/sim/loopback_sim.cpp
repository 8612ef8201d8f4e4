/*
 * Plays a loopback network in memory: listen() opens a numbered port, connect() queues a scripted
 * client on it, and the listener's accept_pending() turns that client into a connection once its
 * arrival time has come. The connection replays the client's pieces against the clock, and what
 * the server writes is stored under the number connect() returned. Listeners and connections hold
 * the network by shared pointer and use its mutex for queues and stored answers. The network
 * itself must be owned by a shared_ptr, since listen() calls shared_from_this().
 */
#include "platform/sim/loopback_sim.hpp"

#include <algorithm>
#include <cstring>

namespace velko {

class SimulatedConnection final : public LoopbackConnection {
 public:
  // The clock is reached through the member network_, because the parameter has been moved from by
  // then. accept_pending calls this with the network's mutex held, so it must not lock that mutex.
  SimulatedConnection(std::shared_ptr<SimulatedLoopback> network, std::size_t id, SimulatedLoopback::Client client)
      : network_(std::move(network)), id_(id), client_(std::move(client)), last_(network_->clock_->now()) {}
  SimulatedConnection(const SimulatedConnection&) = delete;
  SimulatedConnection& operator=(const SimulatedConnection&) = delete;

  // Closing is recorded under the client's number, which stays valid because received_ only grows.
  ~SimulatedConnection() override {
    std::lock_guard lock(network_->mutex_);
    auto& received = network_->received_[id_];
    received.closed = true;
    received.closed_at = network_->clock_->now();
  }

  // Returns 0 both when the limit passes and when the client has closed. The network's mutex is
  // not held here, so other threads can connect while this one sleeps on the clock.
  std::size_t read_some(std::span<char> buffer, Clock::Duration limit) override {
    if (buffer.empty()) return 0;
    if (leftover_.empty()) {
      if (next_ == client_.pieces.size()) {
        // A client that closes ends the read at once; a silent one uses up the whole limit.
        if (!client_.closes && limit > Clock::Duration::zero()) network_->clock_->sleep_for(limit);
        return 0;
      }
      auto& piece = client_.pieces[next_];
      if (piece.after > limit) {
        // The limit passes first; the client is that much nearer its piece.
        if (limit > Clock::Duration::zero()) network_->clock_->sleep_for(limit);
        // With a pause of 300 ms and a limit of 100 ms, the first call leaves 200 ms and the
        // second 100 ms; the third waits those and gets the bytes.
        piece.after -= std::max(limit, Clock::Duration::zero());
        return 0;
      }
      if (piece.after > Clock::Duration::zero()) network_->clock_->sleep_for(piece.after);
      leftover_ = std::move(piece.bytes);
      ++next_;
      // A piece without bytes must not look like the end, so reading goes on with what is left of
      // the limit: 500 ms less a pause of 200 ms leaves 300 ms.
      if (leftover_.empty()) return read_some(buffer, limit - piece.after);
    }
    const std::size_t count = std::min(buffer.size(), leftover_.size());
    std::memcpy(buffer.data(), leftover_.data(), count);
    // Bytes that did not fit the buffer stay here for the next call, without another pause.
    leftover_.erase(0, count);
    return count;
  }

  // Without waiting: a piece has come once its pause has passed since the
  // previous one came (the first since the connection was accepted).
  Arrived read_arrived(std::span<char> buffer) override {
    if (buffer.empty()) return {};
    const auto now = network_->clock_->now();
    while (leftover_.empty() && next_ < client_.pieces.size()) {
      auto& piece = client_.pieces[next_];
      const auto due = last_ + std::max(piece.after, Clock::Duration::zero());
      if (due > now) return {};
      // Counting from the due time, not from now, keeps a late poll from delaying later pieces.
      // With pauses of 100 ms from time 0, a first poll at 250 ms gets the piece due at 100, the
      // next poll the one due at 200, and the third piece waits until 300.
      last_ = due;
      leftover_ = std::move(piece.bytes);
      piece.after = Clock::Duration::zero();
      ++next_;
    }
    // Reaching this with nothing left over means every piece has been consumed, so the client's
    // closing can be reported.
    if (leftover_.empty()) return {0, client_.closes};
    const std::size_t count = std::min(buffer.size(), leftover_.size());
    std::memcpy(buffer.data(), leftover_.data(), count);
    leftover_.erase(0, count);
    return {count, false};
  }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    std::lock_guard lock(network_->mutex_);
    network_->received_[id_].bytes.append(bytes);
    return {};
  }

  std::expected<bool, std::string> peer_is_own_user() override { return !client_.another_user; }

 private:
  std::shared_ptr<SimulatedLoopback> network_;
  std::size_t id_;
  SimulatedLoopback::Client client_;
  std::size_t next_ = 0;
  std::string leftover_;
  Clock::Duration last_;  // when the last piece came, or the connection was accepted
};

class SimulatedListener final : public LoopbackListener {
 public:
  SimulatedListener(std::shared_ptr<SimulatedLoopback> network, std::uint16_t port)
      : network_(std::move(network)), port_(port) {}
  SimulatedListener(const SimulatedListener&) = delete;
  SimulatedListener& operator=(const SimulatedListener&) = delete;

  ~SimulatedListener() override {
    std::lock_guard lock(network_->mutex_);
    // Clients still queued are refused along with the port.
    network_->listeners_.erase(port_);
  }

  std::uint16_t port() const override { return port_; }

  std::expected<std::unique_ptr<LoopbackConnection>, std::string> accept_pending() override {
    std::lock_guard lock(network_->mutex_);
    ++network_->accept_calls_;
    auto& queue = network_->listeners_[port_];
    const auto now = network_->clock_->now();
    // The earliest arrival that has come, in arrival order.
    auto first = std::min_element(queue.begin(), queue.end(),
                                  [](const auto& a, const auto& b) { return a.client.arrives < b.client.arrives; });
    if (first == queue.end() || first->client.arrives > now) return nullptr;
    auto queued = std::move(*first);
    queue.erase(first);
    return std::make_unique<SimulatedConnection>(network_, queued.id, std::move(queued.client));
  }

 private:
  std::shared_ptr<SimulatedLoopback> network_;
  std::uint16_t port_;
};

SimulatedLoopback::SimulatedLoopback(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

std::expected<std::unique_ptr<LoopbackListener>, std::string> SimulatedLoopback::listen() {
  std::lock_guard lock(mutex_);
  // The failure is used up by one call, so the following listen() succeeds.
  if (listen_failure_) {
    auto text = std::move(*listen_failure_);
    listen_failure_.reset();
    return std::unexpected(std::move(text));
  }
  const std::uint16_t port = next_port_++;
  // Indexing creates an empty queue, and the presence of that entry is what makes the port count
  // as listening.
  listeners_[port];
  return std::make_unique<SimulatedListener>(shared_from_this(), port);
}

std::optional<std::size_t> SimulatedLoopback::connect(std::uint16_t port, Client client) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(port);
  if (it == listeners_.end()) return std::nullopt;
  // The number is the index of the slot added next: 0 for the first client, then 1. A refused
  // client takes none.
  const std::size_t id = received_.size();
  received_.emplace_back();
  it->second.push_back(Queued{id, std::move(client)});
  return id;
}

SimulatedLoopback::Received SimulatedLoopback::received(std::size_t client) const {
  std::lock_guard lock(mutex_);
  // Returns a copy; a number that connect() never gave out throws std::out_of_range.
  return received_.at(client);
}

bool SimulatedLoopback::listening(std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  return listeners_.contains(port);
}

std::size_t SimulatedLoopback::accept_calls() const {
  std::lock_guard lock(mutex_);
  return accept_calls_;
}

void SimulatedLoopback::fail_listen_with(std::string text) {
  std::lock_guard lock(mutex_);
  listen_failure_ = std::move(text);
}

}  // namespace velko
