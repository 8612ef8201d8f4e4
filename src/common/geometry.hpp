#pragma once
// Points, sizes and monitors in physical pixels of the virtual desktop.

#include <cstdint>
#include <string>

namespace velko {

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct MonitorInfo {
  std::string name;
  PhysicalPoint position;  // origin of the monitor
  PhysicalSize size;
  double scale = 1.0;  // scale factor: CSS pixels are physical pixels / scale
  bool operator==(const MonitorInfo&) const = default;
};

}  // namespace velko
