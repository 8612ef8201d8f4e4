#pragma once
// Key and button state of an X display.

#include <memory>

#include "platform/key_state.hpp"

namespace velko {

// The X11 keyboard and pointer of $DISPLAY, or null when no display can be
// opened: held keys from XInput 2 raw key events on the root window (polled
// with XQueryKeymap on a server without them), the pointer from XQueryPointer
// when it moved. One state serves several threads.
std::unique_ptr<KeyboardState> open_x11_keyboard_state();

}  // namespace velko
