#pragma once
// Where the time of one letter goes, for the benchmark: while a
// `StageProfile` is active on a thread, the instrumented steps add their
// time to it; otherwise a timer costs one thread-local read.

#include <array>
#include <chrono>
#include <cstddef>

namespace velko {

enum class Stage : std::size_t { svg, booleans, spots, triangulation, stl, count };

struct StageProfile {
  std::array<std::chrono::nanoseconds, static_cast<std::size_t>(Stage::count)> spent{};
  std::chrono::nanoseconds of(Stage stage) const { return spent[static_cast<std::size_t>(stage)]; }
};

// Makes `profile` the active one on this thread for its lifetime.
class ScopedStageProfile {
 public:
  explicit ScopedStageProfile(StageProfile& profile);
  ~ScopedStageProfile();
  ScopedStageProfile(const ScopedStageProfile&) = delete;
  ScopedStageProfile& operator=(const ScopedStageProfile&) = delete;

 private:
  StageProfile* previous_;
};

// Adds the time from its construction to its end to `stage`, unless a
// timer of the same thread is already running (the outer one counts).
class StageTimer {
 public:
  explicit StageTimer(Stage stage);
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  StageProfile* profile_;
  Stage stage_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace velko
