/*
 * Implements the clock on the steady clock, so changing the system's date does not disturb
 * measured intervals.
 */
#include "platform/clock.hpp"

#include <thread>

namespace velko {

Clock::Duration SystemClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace velko
