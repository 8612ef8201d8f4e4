#pragma once
// The accessibility probes: the control under a screen point (so the buddy
// aims at its centre) and the address the browser in front shows. Both
// answer none on every failure, never an error.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_backend.hpp"

namespace velko {

// The executables that count as web browsers, compared with the program in
// front's lower-cased file name (through the backend's program test).
inline constexpr std::array<std::string_view, 6> BROWSER_EXES{"chrome.exe", "msedge.exe", "firefox.exe",
                                                              "brave.exe",  "opera.exe",  "vivaldi.exe"};

inline constexpr int control_at_max_levels = 10;
inline constexpr int control_at_max_children = 400;
inline constexpr int address_bar_max_elements = 600;

// [left, top, width, height] in physical pixels.
using ControlRect = std::array<std::int32_t, 4>;

// The deepest control, within 10 levels under the element at the point and
// 400 children looked at, whose rectangle holds the point; none over this
// program's own windows or for a control without area.
std::optional<ControlRect> control_at(DesktopBackend& backend, std::int32_t x, std::int32_t y);

// The value of the first Edit, breadth first under the window's element,
// that is not blank; as it is, untrimmed.
std::optional<std::string> read_address_bar(DesktopBackend& backend, WindowId window);

// `text` trimmed, with "https://" in front unless it starts with "http://"
// or "https://" (exactly); empty stays empty.
std::string ensure_url_scheme(std::string_view text);

// The address of the browser in front, or of the browser last in front while
// this program is.
std::optional<std::string> browser_url(DesktopBackend& backend);

}  // namespace velko
