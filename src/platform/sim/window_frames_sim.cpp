/*
 * Writes window requests down as text and changes no window. Input regions go to a list of their
 * own and the other requests to the log, so the order between the two lists is not kept. Both
 * lists share one mutex, which record takes itself, so it must not be called with that mutex held.
 */
#include "platform/sim/window_frames_sim.hpp"

#include <fmt/format.h>

namespace velko {

Status MemoryWindowFrames::prefer_dark_frame(std::uint64_t window) {
  record(fmt::format("dark frame {}", window));
  return {};
}

Status MemoryWindowFrames::disable_transitions(std::uint64_t window) {
  record(fmt::format("transitions off {}", window));
  return {};
}

Status MemoryWindowFrames::exclude_from_capture(std::uint64_t window, bool excluded) {
  record(fmt::format("capture exclusion {} {}", window, excluded ? 1 : 0));
  return {};
}

void MemoryWindowFrames::set_children_click_through(std::uint64_t window, bool enabled) {
  record(fmt::format("children click-through {} {}", window, enabled ? 1 : 0));
}

Status MemoryWindowFrames::set_input_region(std::uint64_t window, const std::optional<std::vector<WindowRect>>& rects) {
  std::string line = fmt::format("{}", window);
  // No rectangles and an empty list differ: for window 7 the first gives "7 whole", the second
  // just "7", and one rectangle at 0,0 of 10 by 20 gives "7 0,0,10,20".
  if (!rects) line += " whole";
  for (const WindowRect& rect : rects.value_or(std::vector<WindowRect>{})) {
    line += fmt::format(" {},{},{},{}", rect.x, rect.y, rect.width, rect.height);
  }
  std::lock_guard lock(mutex_);
  regions_.push_back(std::move(line));
  return {};
}

std::vector<std::string> MemoryWindowFrames::input_regions() const {
  std::lock_guard lock(mutex_);
  return regions_;
}

std::vector<std::string> MemoryWindowFrames::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void MemoryWindowFrames::record(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
}

}  // namespace velko
