#pragma once
// Frame requests through X11 window properties: _GTK_THEME_VARIANT, which
// GNOME-family window managers read to draw a dark frame.

#include <memory>

#include "platform/window_frames.hpp"

namespace velko {

std::shared_ptr<WindowFrames> make_x11_window_frames();

}  // namespace velko
