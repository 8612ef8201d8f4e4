#pragma once
// What the window manager is asked about the frame it draws around a
// top-level window.

#include <cstdint>

#include "common/status.hpp"

namespace velko {

class WindowFrames {
 public:
  virtual ~WindowFrames() = default;
  // Asks for a dark frame around the X11 window `window`, whatever the
  // desktop's own light or dark setting. Window managers without the
  // convention draw their usual frame.
  virtual Status prefer_dark_frame(std::uint64_t window) = 0;
};

}  // namespace velko
