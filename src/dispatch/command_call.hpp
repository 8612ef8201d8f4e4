#pragma once
// One call from a page: a name, the arguments and a one-shot responder.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"

namespace velko {

// Answers a call exactly once: resolve with the JSON text of the result, or
// reject with a JSON value (the error text as a JSON string). Later answers
// are dropped. Copies share the one answer.
class Responder {
 public:
  using Sink = std::function<void(bool resolved, std::string json_text)>;

  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(std::string json_text) const { answer(true, std::move(json_text)); }
  void reject_text(const std::string& message) const { answer(false, to_compact(Record(message))); }
  bool answered() const { return state_->answered.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void answer(bool resolved, std::string text) const {
    if (state_->answered.exchange(true)) return;
    state_->sink(resolved, std::move(text));
  }
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Record arguments;            // normally an object; anything else has no members
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  std::string window;          // label of the calling window; no command uses it
  Responder responder;
};

}  // namespace velko
