/*
 * Two thread-local variables link the classes: the active profile, which nested scopes save and
 * restore like a stack, and a flag that keeps a timer inside a running one from counting time
 * twice.
 */
#include "corporeo/stage_clock.hpp"

namespace velko {
namespace {

thread_local StageProfile* active = nullptr;
thread_local bool timing = false;

}  // namespace

ScopedStageProfile::ScopedStageProfile(StageProfile& profile) : previous_(active) { active = &profile; }
ScopedStageProfile::~ScopedStageProfile() { active = previous_; }

StageTimer::StageTimer(Stage stage) : profile_(timing ? nullptr : active), stage_(stage) {
  if (!profile_) return;
  timing = true;
  start_ = std::chrono::steady_clock::now();
}

StageTimer::~StageTimer() {
  if (!profile_) return;
  profile_->spent[static_cast<std::size_t>(stage_)] += std::chrono::steady_clock::now() - start_;
  timing = false;
}

}  // namespace velko
