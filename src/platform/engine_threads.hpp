#pragma once
// The web engine's threads inside this process that work for pages without
// being theirs: where no graphics processor draws, the engine runs a page's
// WebGL on a thread of this process (a software rasteriser draws there) and
// composites every frame on another. What a 3-D scene asks of them is
// counted against the scene, since its own process never shows it.

#include <chrono>
#include <functional>
#include <optional>

namespace velko {

struct EngineThreadsUse {
  // Processor time the engine's drawing (GPU) thread has had.
  std::chrono::milliseconds drawing{0};
  // Processor time the engine's compositor thread has had.
  std::chrono::milliseconds compositing{0};
};

// Reads both; none where they cannot be read. Threads the engine has not
// started yet count as having had nothing.
using EngineThreadsReader = std::function<std::optional<EngineThreadsUse>()>;

}  // namespace velko
