#pragma once
// The desktop on Windows: monitors from EnumDisplayMonitors, GDI copies of
// each monitor, injection with SendInput, the pointer from GetCursorPos.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/desktop_backend.hpp"

namespace velko {

// The virtual desktop's rectangle in physical pixels.
struct VirtualDesktop {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
};

// SendInput's absolute coordinate (0..65535 across the virtual desktop)
// that lands on the pixel; points outside go to the nearest edge.
std::pair<std::int32_t, std::int32_t> absolute_coordinates(PhysicalPoint point, const VirtualDesktop& desktop);

// The wheel delta of a turn: 120 per notch, positive notches (towards the
// user) negative, held within what one event can carry.
std::int32_t wheel_delta(std::int32_t notches);

// The virtual-key code of a named key, or of the key that types a
// character on the current layout; none when the layout has no such key
// (the character is then sent as a Unicode keystroke).
std::optional<std::uint8_t> virtual_key_for(const Key& key);

// The capture and input facilities, a system clock, and the program in
// front and the accessibility tree the caller hands in (either may be null).
DesktopChoice open_win32_desktop(std::shared_ptr<ForegroundFacility> foreground = nullptr,
                                 std::shared_ptr<AccessibilityFacility> accessibility = nullptr);

}  // namespace velko
