#pragma once
// The tray icon takes the buddy's colour: its blue pixels are recoloured,
// keeping their shading; white, grey, black, reddish and greenish pixels stay.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The two characters at `position` as a base-16 byte ("+f" reads as 15).
std::expected<std::uint8_t, std::string> parse_hex_byte(std::string_view text, std::size_t position);

// "#rrggbb" (any number of leading "#") as red, green, blue.
std::expected<std::array<std::uint8_t, 3>, std::string> parse_tray_color(std::string_view text);

// Recolours RGBA pixels in place; alpha is never changed.
void recolor_icon_pixels(std::vector<std::uint8_t>& rgba, std::array<std::uint8_t, 3> color);

}  // namespace velko
