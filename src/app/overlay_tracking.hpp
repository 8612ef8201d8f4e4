#pragma once
// Keeps the overlay over the monitor under the cursor and reports the cursor
// to the overlay page every 16 ms.

#include <optional>
#include <vector>

#include "app/overlay_pinned.hpp"
#include "common/json.hpp"
#include "host/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/key_state.hpp"

namespace velko {

// The first monitor in list order whose rectangle holds the point.
std::optional<MonitorInfo> find_monitor_at_cursor(const std::vector<MonitorInfo>& monitors, double x, double y);

// "cursor-moved" payload: x, y in overlay logical units; mx, my the monitor origin.
Record cursor_moved_payload(double x, double y, std::int32_t mx, std::int32_t my, bool down);

class CursorTracker {
 public:
  void tick(AppHandle& app, Window& overlay, const OverlayPinned& pinned, KeyboardState& keyboard);

 private:
  struct KnownMonitor {
    PhysicalPoint origin;
    PhysicalSize size;
    double scale = 1.0;
  };
  std::optional<KnownMonitor> known_;
};

[[noreturn]] void track_cursor(AppHandle& app, std::shared_ptr<Window> overlay, std::shared_ptr<OverlayPinned> pinned,
                               KeyboardState& keyboard, Clock& clock);

}  // namespace velko
