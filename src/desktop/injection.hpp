#pragma once
// Clicks, drags, the wheel, key combinations and typed text injected where
// the assistant points, and waiting for the user's own click.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/window_layer.hpp"
#include "platform/desktop_backend.hpp"
#include "platform/input.hpp"

namespace velko {

inline constexpr std::size_t type_text_max_characters = 2000;
inline constexpr std::uint64_t wait_for_click_max_ms = 300000;

struct KeyName {
  std::string_view name;
  NamedKey key;
};
// The names `press_keys` understands besides single characters.
extern const std::vector<KeyName> KEY_NAMES;

std::expected<Key, std::string> parse_key_name(std::string_view name);
// `combo` already lower-cased; parts split on "+" and trimmed, the first
// unknown part answers its message.
std::expected<std::vector<Key>, std::string> parse_key_combo(std::string_view combo);

std::expected<std::unique_ptr<InputDevice>, std::string> open_input_device(const DesktopChoice& backend);

Status mouse_click(const DesktopChoice& backend, std::int32_t x, std::int32_t y, std::string_view button,
                   bool double_click);
Status mouse_drag(const DesktopChoice& backend, std::int32_t from_x, std::int32_t from_y, std::int32_t to_x,
                  std::int32_t to_y);
Status mouse_scroll(const DesktopChoice& backend, std::int32_t x, std::int32_t y, std::int32_t amount);
Status press_keys(const DesktopChoice& backend, std::string_view combo);
// Into the program's own window that has the keyboard focus through the
// window layer, into any other through the injection device.
Status type_text(const DesktopChoice& backend, WindowLayer& windows, std::string_view text);

using ClickPoint = std::array<std::int32_t, 2>;
// The point of the next release of the left button, or none at the deadline.
std::optional<ClickPoint> wait_for_click(InputFacility& input, Clock& clock, std::uint64_t timeout_ms);

}  // namespace velko
