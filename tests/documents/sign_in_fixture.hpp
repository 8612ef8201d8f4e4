#pragma once
// Browsers for the sign-in's tests: launchers that, when asked to open the
// authorization address, come back to the address's redirect_uri with
// scripted requests, "{state}" in each replaced by the address's state.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "documents/google_login.hpp"
#include "platform/launcher.hpp"
#include "platform/sim/loopback_sim.hpp"

namespace velko::testing {

// The query of an address as (name, raw value) pairs, in order.
inline std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view address) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto mark = address.find('?');
  if (mark == std::string_view::npos) return pairs;
  std::string_view query = address.substr(mark + 1);
  while (!query.empty()) {
    const auto end = std::min(query.find('&'), query.size());
    const std::string_view piece = query.substr(0, end);
    const auto equals = piece.find('=');
    pairs.emplace_back(std::string(piece.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : std::string(piece.substr(equals + 1)));
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return pairs;
}

inline std::string decoded_param(std::string_view address, std::string_view key) {
  const auto mark = address.find('?');
  return query_param(address.substr(mark + 1), key).value_or("");
}

inline std::uint16_t redirect_port(std::string_view address) {
  const std::string redirect = decoded_param(address, "redirect_uri");
  return static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
}

inline std::string with_state(std::string text, const std::string& state) {
  for (auto at = text.find("{state}"); at != std::string::npos; at = text.find("{state}", at + state.size())) {
    text.replace(at, 7, state);
  }
  return text;
}

// Opens nothing: records the address and hands it to `play`, or fails.
// With `public_command_lines` it stands for a desktop whose command lines
// other users read.
class ScriptedLauncher : public Launcher {
 public:
  explicit ScriptedLauncher(std::function<void(const std::string&)> play = {}, bool public_command_lines = false)
      : play_(std::move(play)), public_command_lines_(public_command_lines) {}
  bool command_lines_public() const override { return public_command_lines_; }
  std::expected<void, std::string> open(const std::string& target) override {
    {
      std::lock_guard lock(mutex_);
      addresses_.push_back(target);
    }
    if (failure_) return std::unexpected(*failure_);
    if (play_) play_(target);
    return {};
  }
  std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> start_program(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  std::expected<void, std::string> start_application(const std::string&) override { return {}; }
  void fail_with(std::string text) { failure_ = std::move(text); }
  std::vector<std::string> addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  std::function<void(const std::string&)> play_;
  bool public_command_lines_ = false;
  std::optional<std::string> failure_;
  mutable std::mutex mutex_;
  std::vector<std::string> addresses_;
};

// A browser on the simulated loopback: its clients, made for the address's
// state, queue on the listener as soon as the address is opened.
struct SimulatedBrowser {
  using MakeClient = std::function<SimulatedLoopback::Client(const std::string& state)>;
  std::shared_ptr<SimulatedLoopback> network;
  std::vector<MakeClient> clients;
  std::vector<std::size_t> ids;

  std::function<void(const std::string&)> player() {
    return [this](const std::string& address) {
      const std::string state = decoded_param(address, "state");
      for (const auto& make : clients) ids.push_back(network->connect(redirect_port(address), make(state)).value());
    };
  }
};

}  // namespace velko::testing
