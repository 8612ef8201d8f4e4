#pragma once
// A virtual clock for deterministic timing tests.

#include <mutex>

#include "platform/clock.hpp"

namespace velko {

// Sleeping advances the virtual time at once; threads that sleep never wait.
class VirtualClock final : public Clock {
 public:
  Duration now() const override;
  void sleep_for(Duration duration) override;
  void advance(Duration duration);

 private:
  mutable std::mutex mutex_;
  Duration now_{0};
};

}  // namespace velko
