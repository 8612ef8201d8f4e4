#pragma once
// The bounds of the renderer processes no page owns: those of frames from
// a host of their own, that is a 3-D scene's. Scene code is model output,
// and its buffers, WebAssembly memory, canvases and frames are outside the
// script heap's cap; a timer can keep its process busy while its host still
// beats. Each review takes the renderers and the pages' own processes and
// answers which processes to hold to the memory limit, which to free from
// it (a spare process the engine then gave a page) and which to end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "platform/engine_processes.hpp"

namespace velko {

struct SceneProcessLimits {
  // Resident memory past this ends the process.
  std::uint64_t resident_bytes = 768ull << 20;
  // Private writable memory past this is refused to it, between reviews;
  // a process this close to it is ended, since an allocation it was refused
  // may have failed quietly and left it running at the limit.
  std::uint64_t memory_bytes = 1024ull << 20;
  std::uint64_t memory_margin = 64ull << 20;
  // Busy for this share of one processor over the window ends it.
  std::chrono::milliseconds busy_window{5000};
  double busy_share = 0.85;
};

struct SceneProcessActions {
  std::vector<int> limit;
  std::vector<int> free;
  std::vector<int> end;
  // A scene process ended or went away: the memory its frames held in this
  // process can go back.
  bool gone = false;
};

class SceneProcessGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SceneProcessGuard(SceneProcessLimits limits = {}) : limits_(limits) {}

  const SceneProcessLimits& limits() const { return limits_; }

  SceneProcessActions review(Clock::time_point now, std::span<const int> page_processes,
                             std::span<const RendererUse> renderers);

 private:
  struct Sample {
    Clock::time_point at;
    std::chrono::milliseconds used;
  };
  struct Watched {
    std::deque<Sample> samples;
  };

  bool busy(const Watched& watched) const;

  SceneProcessLimits limits_;
  std::map<int, Watched> watched_;
  // Once a page's, never a scene's: a page's process is not judged as one.
  std::set<int> pages_;
};

}  // namespace velko
