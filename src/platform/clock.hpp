#pragma once
// Monotonic time and sleeping behind an interface, so timing rules run on a
// virtual clock in tests.

#include <chrono>

namespace velko {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~Clock() = default;
  // Time since an arbitrary fixed origin.
  virtual Duration now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The steady clock of the C++ library: the same on every system, so every
// real backend uses it.
class SystemClock final : public Clock {
 public:
  Duration now() const override;
  void sleep_for(Duration duration) override;
};

}  // namespace velko
