#pragma once
// The desktop on an X display: XShm (or XGetImage) copies, XTest input,
// monitors from XRandR, the program in front from EWMH and /proc, the
// accessibility tree from AT-SPI.

#include <string>

#include "platform/desktop_backend.hpp"

namespace velko {

// The X11 backend of $DISPLAY, or the reason it cannot be had.
DesktopChoice make_desktop_backend();

// The X11 backend of the named display.
DesktopChoice open_x11_desktop(const std::string& display_name);

}  // namespace velko
