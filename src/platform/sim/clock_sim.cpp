/*
 * Time is one mutex-guarded sum that starts at zero and moves when advance() or sleep_for() adds
 * to it.
 */
#include "platform/sim/clock_sim.hpp"

namespace velko {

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
