#pragma once
// Key and button state on Windows: GetAsyncKeyState over every virtual-key
// code, the pointer from GetCursorPos.

#include <array>
#include <memory>

#include "platform/key_state.hpp"

namespace velko {

// Which virtual-key codes are held, one entry per code.
using HeldKeys = std::array<bool, 256>;

// The held keys reduced to the watchers' classes. Side-neutral Shift, Ctrl
// and Alt codes and keys outside the watched list never count: every held
// left or right modifier also reports its neutral code.
KeySnapshot snapshot_of(const HeldKeys& held);

// The keyboard and pointer of the interactive desktop.
std::unique_ptr<KeyboardState> open_win32_keyboard_state();

}  // namespace velko
