#pragma once
// Window requests that touch nothing, for the tests: every request is
// recorded as a line.

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_frames.hpp"

namespace velko {

class MemoryWindowFrames final : public WindowFrames {
 public:
  Status prefer_dark_frame(std::uint64_t window) override;
  Status disable_transitions(std::uint64_t window) override;
  Status exclude_from_capture(std::uint64_t window, bool excluded) override;
  void set_children_click_through(std::uint64_t window, bool enabled) override;
  Status set_input_region(std::uint64_t window, const std::optional<std::vector<WindowRect>>& rects) override;

  // Requests in order, the window in decimal: "dark frame <window>",
  // "transitions off <window>", "capture exclusion <window> <0|1>",
  // "children click-through <window> <0|1>".
  std::vector<std::string> log() const;
  // The input regions asked for, in order: "<window> whole", or "<window>"
  // and " x,y,width,height" for each rectangle.
  std::vector<std::string> input_regions() const;

 private:
  void record(std::string line);
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::string> regions_;
};

}  // namespace velko
