/*
 * Turns a colour text into three bytes and tints the blue pixels of an RGBA buffer with it.
 * parse_tray_color strips the leading "#" and reads three pairs through parse_hex_byte; its result
 * is what recolor_icon_pixels takes as the target colour. Nothing is kept between calls.
 */
#include "app/tray_color.hpp"

#include <algorithm>

namespace velko {
namespace {

constexpr float kSaturationThreshold = 0.35f;
constexpr float kRedWeight = 0.299f;
constexpr float kGreenWeight = 0.587f;
constexpr float kBlueWeight = 0.114f;
// The weighted sum of the default cursor colour #1f6fe0, so that pixels of
// exactly that blue take exactly the requested colour.
constexpr float kDefaultLuminance = 99.96199f;
constexpr float kChannelCeiling = 255.0f;

constexpr char kInvalidDigit[] = "invalid digit found in string";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<std::uint8_t, std::string> parse_hex_byte(std::string_view text, std::size_t position) {
  if (position + 2 > text.size()) return std::unexpected(kInvalidDigit);
  const char first = text[position];
  const char second = text[position + 1];
  // Only single-byte characters form a pair.
  if (static_cast<unsigned char>(first) >= 0x80 || static_cast<unsigned char>(second) >= 0x80) {
    return std::unexpected(kInvalidDigit);
  }
  // A plus sign counts as a sign, so one digit follows it; "++" and "+g" fail because hex_digit
  // answers -1.
  if (first == '+') {
    const int digit = hex_digit(second);
    if (digit < 0) return std::unexpected(kInvalidDigit);
    return static_cast<std::uint8_t>(digit);
  }
  const int high = hex_digit(first);
  const int low = hex_digit(second);
  if (high < 0 || low < 0) return std::unexpected(kInvalidDigit);
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::expected<std::array<std::uint8_t, 3>, std::string> parse_tray_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  // Counted in bytes after the "#" is gone, so the short form "#fff" is refused.
  if (text.size() != 6) return std::unexpected("color inválido");
  std::array<std::uint8_t, 3> color{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto byte = parse_hex_byte(text, i * 2);
    if (!byte) return std::unexpected(byte.error());
    color[i] = *byte;
  }
  return color;
}

void recolor_icon_pixels(std::vector<std::uint8_t>& rgba, std::array<std::uint8_t, 3> color) {
  const auto channel = [](float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, kChannelCeiling)); };
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    const float r = rgba[i];
    const float g = rgba[i + 1];
    const float b = rgba[i + 2];
    const float max = std::max({r, g, b});
    // Black has no saturation, and going on would divide by zero below.
    if (!(max > 0.0f)) continue;
    const float min = std::min({r, g, b});
    // Pale pixels keep their colour: (150, 180, 220) gives 70 / 220 = 0.32 and is skipped.
    if ((max - min) / max < kSaturationThreshold) continue;
    // Ties pass, so cyan (0, 255, 255) is recoloured too.
    if (r > b || g > b) continue;
    // Brightness relative to the default blue: (0, 0, 255) gives 29.07 / 99.96 = 0.29, so a
    // requested red of 255 becomes 74. Values above 1 brighten the colour until `channel` stops
    // them at 255.
    const float y = (r * kRedWeight + g * kGreenWeight + b * kBlueWeight) / kDefaultLuminance;
    rgba[i] = channel(y * static_cast<float>(color[0]));
    rgba[i + 1] = channel(y * static_cast<float>(color[1]));
    rgba[i + 2] = channel(y * static_cast<float>(color[2]));
  }
}

}  // namespace velko
