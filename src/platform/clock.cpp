#include "platform/clock.hpp"

#include <thread>

namespace velko {

Clock::Duration SystemClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

Clock::Duration VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::sleep_for(Duration duration) { advance(duration); }

void VirtualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

}  // namespace velko
