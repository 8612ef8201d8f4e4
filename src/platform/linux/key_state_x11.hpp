#pragma once
// Key and button state of an X display.

#include <memory>

#include "platform/key_state.hpp"

namespace velko {

// The X11 keyboard and pointer of $DISPLAY (XQueryKeymap, XQueryPointer), or
// null when no display can be opened.
std::unique_ptr<KeyboardState> open_x11_keyboard_state();

}  // namespace velko
