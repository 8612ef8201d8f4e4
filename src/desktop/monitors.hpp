#pragma once
// Monitor look-up in the window layer's list and where the overlay's client
// area lies on its monitor.

#include <cstdint>
#include <optional>
#include <utility>

#include "host/app_handle.hpp"

namespace velko {

struct MonitorArea {
  double scale_factor = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorArea&) const = default;
};

// The first monitor, in list order, whose half-open rectangle holds the point
// (physical pixels); none when no monitor does or a coordinate is NaN.
std::optional<MonitorArea> monitor_at_point(WindowLayer& windows, double x, double y);
inline std::optional<MonitorArea> monitor_at_point(AppHandle& application, double x, double y) {
  return monitor_at_point(application.windows(), x, y);
}

// The overlay's client origin on its monitor in logical units; (0, 0)
// whenever a piece is missing.
std::pair<double, double> overlay_offset(AppHandle& application);

}  // namespace velko
