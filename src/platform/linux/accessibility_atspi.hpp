#pragma once
// The accessibility tree through AT-SPI 2 (libatspi), started from the X
// window under a point or from a window id. Velko never turns the desktop's
// accessibility on: programs that publish their tree only while it is on
// (browsers) give nothing here otherwise.

#include <memory>

#include "platform/accessibility.hpp"
#include "platform/linux/foreground_x11.hpp"

namespace velko {

std::shared_ptr<AccessibilityFacility> make_atspi_accessibility(std::shared_ptr<X11Inspector> x11);

}  // namespace velko
