/*
 * Finds the monitor that the overlay belongs to, moves the overlay there unless it is pinned, and
 * converts the cursor from physical pixels to the overlay's logical units. The tracker remembers
 * the last monitor between ticks, which avoids placing the window again each time and supplies the
 * origin and scale for the conversion.
 */
#include "app/overlay_tracking.hpp"

#include <chrono>
#include <cmath>

namespace velko {

// Right and bottom edges are exclusive, so neighbours do not overlap: with monitors spanning 0 to
// 1920 and 1920 to 3840, x = 1920 belongs to the second.
std::optional<MonitorInfo> find_monitor_at_cursor(const std::vector<MonitorInfo>& monitors, double x, double y) {
  for (const MonitorInfo& monitor : monitors) {
    const double left = monitor.position.x;
    const double top = monitor.position.y;
    // Both terms are widened before the addition, so the sum cannot overflow an integer.
    const double right = static_cast<double>(monitor.position.x) + static_cast<double>(monitor.size.width);
    const double bottom = static_cast<double>(monitor.position.y) + static_cast<double>(monitor.size.height);
    // A NaN coordinate fails every comparison and so matches nothing.
    if (left <= x && top <= y && x < right && y < bottom) return monitor;
  }
  return std::nullopt;
}

Record cursor_moved_payload(double x, double y, std::int32_t mx, std::int32_t my, bool down) {
  Record payload = Record::object();
  payload["x"] = x;
  payload["y"] = y;
  payload["mx"] = mx;
  payload["my"] = my;
  payload["down"] = down;
  return payload;
}

// Either returns early without an event or reaches the conversion with `known_` set; the code
// below the branches dereferences it unchecked.
void CursorTracker::tick(AppHandle& app, Window& overlay, const OverlayPinned& pinned, KeyboardState& keyboard) {
  // One query of the tracker's own connection gives position and button;
  // without one, the window layer's cursor and the button on their own.
  std::optional<PointerSnapshot> pointer = keyboard.pointer();
  const bool own = pointer.has_value();
  if (!own) {
    const auto cursor = app.windows().cursor_position();
    if (!cursor) return;
    pointer = PointerSnapshot{*cursor, false};
  }
  const double cx = pointer->position.x;
  const double cy = pointer->position.y;

  if (!pinned.pinned.load()) {
    const auto found = find_monitor_at_cursor(app.windows().monitors(), cx, cy);
    if (!found) {
      // In a gap between monitors the last known one stays in use; before any is known there is
      // nothing to measure against.
      if (!known_) return;
    } else {
      // A NaN scale never compares equal, so such a monitor is placed again.
      const bool same =
          known_ && known_->origin == found->position && known_->size == found->size && known_->scale == found->scale;
      if (!same) {
        (void)overlay.set_position(found->position);
        (void)overlay.set_size(found->size);
        known_ = KnownMonitor{found->position, found->size, found->scale};
      }
    }
  } else {
    // While pinned, the overlay's own position picks the monitor, not the cursor. The probe lies
    // one pixel inside its top left corner.
    const auto position = overlay.outer_position();
    if (!position) {
      // With the monitor forgotten, the first tick after unpinning that finds one places the
      // overlay again.
      known_.reset();
      return;
    }
    const auto found = find_monitor_at_cursor(app.windows().monitors(), static_cast<double>(position->x) + 1.0,
                                              static_cast<double>(position->y) + 1.0);
    if (!found) {
      known_.reset();
      return;
    }
    known_ = KnownMonitor{found->position, found->size, found->scale};
  }

  // The window's content may not start at the monitor's origin. With origin 1920, content at 1930
  // and scale 2, a cursor at 2130 gives (2130 - 1920 - 10) / 2 = 100. If the inner position is
  // unavailable, the offset stays zero.
  double offset_x = 0;
  double offset_y = 0;
  if (const auto inner = overlay.inner_position()) {
    offset_x = static_cast<double>(inner->x) - known_->origin.x;
    offset_y = static_cast<double>(inner->y) - known_->origin.y;
  }
  const double x = (cx - known_->origin.x - offset_x) / known_->scale;
  const double y = (cy - known_->origin.y - offset_y) / known_->scale;
  // The `false` in the fallback snapshot is only a filler, so the button is asked for separately
  // here.
  const bool down = own ? pointer->left_button : keyboard.left_button_down();
  (void)app.emit_to("overlay", "cursor-moved",
                    to_compact(cursor_moved_payload(x, y, known_->origin.x, known_->origin.y, down)));
}

void track_cursor(AppHandle& app, std::shared_ptr<Window> overlay, std::shared_ptr<OverlayPinned> pinned,
                  KeyboardState& keyboard, Clock& clock) {
  using namespace std::chrono_literals;
  CursorTracker tracker;
  for (;;) {
    tracker.tick(app, *overlay, *pinned, keyboard);
    clock.sleep_for(16ms);
  }
}

}  // namespace velko
