/*
 * Finds the monitor that holds a physical point, and uses it to express the overlay's client
 * origin relative to that monitor.
 */
#include "desktop/monitors.hpp"

namespace velko {

std::optional<MonitorArea> monitor_at_point(WindowLayer& windows, double x, double y) {
  for (const auto& m : windows.monitors()) {
    // Edges summed in 64 bits, so a monitor at the end of the coordinate
    // range cannot wrap around and match everything.
    const auto right = static_cast<double>(static_cast<std::int64_t>(m.position.x) + m.size.width);
    const auto bottom = static_cast<double>(static_cast<std::int64_t>(m.position.y) + m.size.height);
    // Right and bottom edges are excluded, so x = 1920 belongs to the monitor starting there, not
    // to one ending there.
    if (m.position.x <= x && m.position.y <= y && x < right && y < bottom) {
      return MonitorArea{m.scale, m.position.x, m.position.y, m.size.width, m.size.height};
    }
  }
  return std::nullopt;
}

std::pair<double, double> overlay_offset(AppHandle& app) {
  auto overlay = app.windows().window("overlay");
  if (!overlay) return {0.0, 0.0};
  auto outer = overlay->outer_position();
  if (!outer) return {0.0, 0.0};
  // One pixel inwards, so the point lies inside the window rather than on its corner.
  auto monitor = monitor_at_point(app, static_cast<double>(outer->x) + 1, static_cast<double>(outer->y) + 1);
  if (!monitor) return {0.0, 0.0};
  auto inner = overlay->inner_position();
  if (!inner) return {0.0, 0.0};
  const auto dx = static_cast<double>(static_cast<std::int64_t>(inner->x) - monitor->x);
  const auto dy = static_cast<double>(static_cast<std::int64_t>(inner->y) - monitor->y);
  // With the monitor at 1920, the client area at 1935 and scale 1.5, this gives 10.
  return {dx / monitor->scale_factor, dy / monitor->scale_factor};
}

}  // namespace velko
