#pragma once
// The screen-capture facility: its own list of monitors and a copy of a
// monitor's whole rectangle as 8-bit RGBA in physical pixels.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.hpp"
#include "common/image/image.hpp"
#include "common/status.hpp"

namespace velko {

struct CaptureMonitor {
  std::uint32_t id = 0;  // the facility's own handle
  PhysicalPoint origin;
  PhysicalSize size;
  std::optional<float> scale;  // none when the facility cannot read it
  bool operator==(const CaptureMonitor&) const = default;
};

class CaptureFacility {
 public:
  virtual ~CaptureFacility() = default;
  // Every monitor, in the facility's enumeration order.
  virtual std::expected<std::vector<CaptureMonitor>, std::string> monitors() = 0;
  // The monitor that holds the point; an error when none does.
  virtual std::expected<CaptureMonitor, std::string> monitor_at(PhysicalPoint point) = 0;
  // The monitor's whole rectangle, alpha 255.
  virtual std::expected<Image, std::string> capture(const CaptureMonitor& monitor) = 0;
};

}  // namespace velko
