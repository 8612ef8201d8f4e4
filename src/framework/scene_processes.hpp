#pragma once
// The bounds of the renderer processes no page owns: those of frames from
// a host of their own, that is a 3-D scene's. Scene code is model output,
// and its buffers, WebAssembly memory, canvases and frames are outside the
// script heap's cap; a timer can keep its process busy while its host still
// beats; and what it hands the engine (blobs, and a software rasteriser's
// buffers) is kept in this process and on the engine's disk, outside its
// own. Each review takes the renderers, the pages' own processes, whether
// the scene draws and what this process and the engine's disk hold, and
// answers which processes to hold to the memory limit, which to free from
// it (one the engine then gave a page), which to give the processor last
// and which to end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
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
  // Its scripts' thread running or waiting to run for this share of the
  // window, without drawing, ends it: held by its script, whatever the
  // machine gives it. A scene that keeps drawing may take what the
  // processor has left: it gets it only after everything else.
  std::chrono::milliseconds busy_window{5000};
  double busy_share = 0.85;
  // How long a process is seen apart from the pages before it is given the
  // processor last: a page's new process is told by its page within this,
  // and a page's process, once given the processor last, could not get its
  // place back.
  std::chrono::milliseconds settle{1000};
  // What this process and the engine's disk may hold for the scene beyond
  // what they held when it began.
  std::uint64_t browser_side_bytes = 512ull << 20;
};

struct SceneProcessReview {
  std::chrono::steady_clock::time_point now;
  std::span<const int> page_processes;
  std::span<const RendererUse> renderers;
  // The scene's frames keep coming: its processor time is its drawing's.
  bool drawing = false;
  // This process's resident memory and the bytes of the engine's blob
  // storage on disk.
  std::uint64_t browser_side_bytes = 0;
};

struct SceneProcessActions {
  std::vector<int> limit;
  std::vector<int> free;
  std::vector<int> lower;
  std::vector<int> end;
  // A scene process ended or went away: the memory its frames held in this
  // process can go back.
  bool gone = false;
  // The scene held more than its share in this process or on the disk.
  bool over_budget = false;
  // The processes judged as a scene's, left standing.
  std::size_t watched = 0;
};

class SceneProcessGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SceneProcessGuard(SceneProcessLimits limits = {}) : limits_(limits) {}

  const SceneProcessLimits& limits() const { return limits_; }

  // A scene begins: what this process and the disk hold from now on is its.
  void begin() {
    browser_side_floor_.reset();
    budget_spent_ = false;
  }

  SceneProcessActions review(const SceneProcessReview& review);

 private:
  struct Sample {
    Clock::time_point at;
    std::chrono::milliseconds used;
  };
  struct Watched {
    Clock::time_point since;
    std::deque<Sample> samples;
  };

  bool busy(const Watched& watched) const;
  bool over_budget(std::uint64_t browser_side_bytes);

  SceneProcessLimits limits_;
  std::map<int, Watched> watched_;
  // Once a page's, never a scene's: a page's process is not judged as one.
  std::set<int> pages_;
  std::optional<std::uint64_t> browser_side_floor_;
  // Once the scene is ended for its share, what it held takes a while to go
  // back; nothing more is ended for it until the next scene.
  bool budget_spent_ = false;
};

}  // namespace velko
