#pragma once
// Monotonic time and sleeping behind an interface, so timing rules run on a
// virtual clock in tests.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velko {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~Clock() = default;
  // Time since an arbitrary fixed origin.
  virtual Duration now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
};

class SystemClock final : public Clock {
 public:
  Duration now() const override;
  void sleep_for(Duration duration) override;
};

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
