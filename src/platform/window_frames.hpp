#pragma once
// What the window manager is asked about the frame it draws around a
// top-level window, and about the window's place on screen: its animations,
// screen captures, and the clicks on the web view's own child windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.hpp"

namespace velko {

// A rectangle of a window, in the window's own pixels.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

class WindowFrames {
 public:
  virtual ~WindowFrames() = default;
  // Asks for a dark frame around the X11 window `window`, whatever the
  // desktop's own light or dark setting. Window managers without the
  // convention draw their usual frame.
  virtual Status prefer_dark_frame(std::uint64_t window) = 0;
  // Turns off the animations the system plays when the window opens,
  // closes or changes; where it plays none there is nothing to turn off.
  virtual Status disable_transitions(std::uint64_t window) {
    (void)window;
    return {};
  }
  // Keeps the window out of screen captures and recordings, or lets them see
  // it again; refused where the system offers no such exclusion.
  virtual Status exclude_from_capture(std::uint64_t window, bool excluded) {
    (void)window;
    (void)excluded;
    return std::unexpected(std::string("this system offers no exclusion from screen capture"));
  }
  // Lets clicks pass through (or stop at) the web view's child windows
  // below the top-level `window`; other child windows are left alone. Where
  // windows have no such children there are none to visit.
  virtual void set_children_click_through(std::uint64_t window, bool enabled) {
    (void)window;
    (void)enabled;
  }
  // Lets the top-level `window` take the pointer only inside `rects` and
  // pass it to the windows below elsewhere (none: nowhere); without rects it
  // takes the pointer everywhere. Refused where the system shapes no
  // window's input: the caller then switches the whole window.
  virtual Status set_input_region(std::uint64_t window, const std::optional<std::vector<WindowRect>>& rects) {
    (void)window;
    (void)rects;
    return std::unexpected(std::string("this system shapes no window's input"));
  }
};

}  // namespace velko
