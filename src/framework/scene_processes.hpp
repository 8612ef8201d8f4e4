#pragma once
// The bounds of the renderer processes no page owns: those of frames from
// a host of their own, that is a 3-D scene's. Scene code is model output,
// and its buffers, WebAssembly memory, canvases and frames are outside the
// script heap's cap; a timer can keep its process busy while its host still
// beats; and what it hands the engine (blobs, and a software rasteriser's
// buffers) is kept in this process and on the engine's disk, outside its
// own; and where a software rasteriser draws, its WebGL runs on the
// engine's drawing thread in this process and its frames are composited on
// another, both outside its own. Each review takes the renderers, the
// pages' own processes, whether the scene draws, what this process and the
// engine's disk hold, the time of the engine's threads and whether the
// program's own work runs, and answers which processes to hold to the
// memory limit, which to free from it (one the engine then gave a page),
// which to give the processor last and which to end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "platform/engine_processes.hpp"
#include "platform/engine_threads.hpp"

namespace velko {

struct SceneProcessLimits {
  // Resident memory past this ends the process. The engine refuses a
  // scene's scripts more than 512 MiB of heap and buffers, and the runtime
  // with a heavy model holds under 150 MiB: a process past this holds all
  // its scripts may, and those of its allocations that fail now may fail
  // quietly (caught), leaving it held there.
  std::uint64_t resident_bytes = 512ull << 20;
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
  // the program's resting level. The scene's budget is 512 MiB; it is ended
  // a look's worth of growth before that (a blob a look, its copies in the
  // engine), so that what it held when it was ended stays within it.
  std::uint64_t browser_side_bytes = 448ull << 20;
  // The engine's drawing and compositor threads together past this share
  // of a processor over the window, while a scene stands, end it; or the
  // compositor alone past its own share. The runtime draws at most ten
  // frames a second and rests after each as long as it took, so its
  // heaviest surface keeps them near 55 % (drawing 40 %, compositing 14 %);
  // a scene that draws as fast as the rasteriser goes, or paints a canvas
  // at the display's rate, goes past.
  // A scene's start (its shaders compiled, its first frames and labels
  // laid out) is not counted: the threads are watched once its process has
  // stood this long. Ten labelled knots then keep the compositor near 25 %,
  // a canvas painted at the display's rate over 50 %.
  std::chrono::milliseconds engine_settle{2000};
  std::chrono::milliseconds engine_window{5000};
  double engine_share = 0.8;
  double compositing_share = 0.4;
  // Both threads at once this busy over the short window end it sooner: the
  // runtime's pacing never keeps them both busy, even through a frame that
  // takes the rasteriser a second or two.
  std::chrono::milliseconds engine_burst_window{2000};
  double engine_burst_share = 1.3;
  // The drawing thread this busy over this long with no scene's process
  // standing still draws an ended scene's work: a new scene then fails at
  // once rather than wait behind it.
  std::chrono::milliseconds engine_busy_window{1000};
  double engine_busy_share = 0.8;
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
  // The time the engine's drawing and compositor threads in this process
  // have had so far; none where they are not in this process.
  std::optional<EngineThreadsUse> engine_threads;
  // The program's own work (a command's or a file task's) runs: what this
  // process gains meanwhile is the program's, not the scene's.
  bool program_working = false;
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
  // The scene asked more than its share of the engine's threads.
  bool over_engine = false;
  // The engine's drawing thread is still busy with an ended scene's work:
  // a new scene's process is ended as it appears, and the watch goes on.
  bool engine_busy = false;
  bool refused = false;
  // The processes judged as a scene's, left standing.
  std::size_t watched = 0;
};

class SceneProcessGuard {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SceneProcessGuard(SceneProcessLimits limits = {}) : limits_(limits) {}

  const SceneProcessLimits& limits() const { return limits_; }

  // A scene begins. Its share counts from the program's resting level, not
  // from what the last scene left.
  void begin() {
    budget_spent_ = false;
    scene_engine_.clear();
  }
  // The program has rested with no scene for a while: what it holds now is
  // its own.
  void rest() {
    browser_side_floor_.reset();
    recent_engine_.clear();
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

  struct EngineSample {
    Clock::time_point at;
    EngineThreadsUse use;
  };

  bool busy(const Watched& watched) const;
  bool over_budget(std::uint64_t browser_side_bytes, bool program_working);
  bool engine_busy(Clock::time_point now, const std::optional<EngineThreadsUse>& use);
  bool over_engine(Clock::time_point now, const std::optional<EngineThreadsUse>& use);
  void end_scene(SceneProcessActions& actions);

  SceneProcessLimits limits_;
  std::map<int, Watched> watched_;
  // Once a page's, never a scene's: a page's process is not judged as one.
  std::set<int> pages_;
  // Ended by the watch and not gone yet.
  std::set<int> ended_;
  std::optional<std::uint64_t> browser_side_floor_;
  std::uint64_t browser_side_last_ = 0;
  // The engine's threads over the last while, and since the scene stood.
  std::deque<EngineSample> recent_engine_;
  std::deque<EngineSample> scene_engine_;
  // Once the scene is ended for its share, what it held takes a while to go
  // back; nothing more is ended for it until the next scene.
  bool budget_spent_ = false;
};

}  // namespace velko
