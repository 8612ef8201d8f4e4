/*
 * Passes pointer and key commands to the sink and records the presses that succeeded, so the
 * destructor can release what is still down. Clicks go through press and release and keep the same
 * record; moves, wheel turns and typed text bypass it. Keys are also spelled out for logs,
 * characters as UTF-8.
 */
#include <algorithm>

#include <fmt/format.h>

#include "platform/input.hpp"

namespace velko {

std::string key_text(const Key& key) {
  if (!key.named) {
    std::string out;
    const auto c = static_cast<std::uint32_t>(key.character);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes, the top five bits and then the low six: U+00F1 gives 0xc3 0xb1.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
  }
  // Indexed by the enumerator's value, so the order must match NamedKey exactly.
  static constexpr const char* names[] = {
      "Alt",  "Backspace", "Control",  "Delete", "Down",   "End",   "Escape", "F1",    "F2",  "F3",
      "F4",   "F5",        "F6",       "F7",     "F8",     "F9",    "F10",    "F11",   "F12", "Home",
      "Left", "Meta",      "PageDown", "PageUp", "Return", "Right", "Shift",  "Space", "Tab", "Up"};
  return names[static_cast<std::size_t>(*key.named)];
}

InputDevice::InputDevice(std::unique_ptr<InputSink> sink) : sink_(std::move(sink)) {}

// Keys go up in reverse order of pressing: with Control and then s held, s is released first.
InputDevice::~InputDevice() {
  // Whatever a failed command left pressed must not stay down for the user.
  for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) (void)sink_->key(*it, Press::release);
  for (MouseButton button : held_buttons_) (void)sink_->button(button, Press::release);
}

Status InputDevice::move_to(PhysicalPoint point) { return sink_->move_to(point); }

Status InputDevice::press(MouseButton button) {
  auto status = sink_->button(button, Press::press);
  if (status) held_buttons_.insert(button);
  return status;
}

Status InputDevice::release(MouseButton button) {
  held_buttons_.erase(button);
  return sink_->button(button, Press::release);
}

Status InputDevice::click(MouseButton button) {
  if (auto status = press(button); !status) return status;
  return release(button);
}

Status InputDevice::wheel(std::int32_t notches) { return sink_->wheel(notches); }

Status InputDevice::press(const Key& key) {
  auto status = sink_->key(key, Press::press);
  if (status) held_keys_.push_back(key);
  return status;
}

Status InputDevice::release(const Key& key) {
  // Searching from the back drops the latest entry of a key pressed twice; a key not recorded is
  // still released at the sink.
  if (auto it = std::find(held_keys_.rbegin(), held_keys_.rend(), key); it != held_keys_.rend()) {
    // base() of a reverse iterator points one past its element, so stepping on first yields the
    // element itself.
    held_keys_.erase(std::next(it).base());
  }
  return sink_->key(key, Press::release);
}

Status InputDevice::click(const Key& key) {
  if (auto status = press(key); !status) return status;
  return release(key);
}

Status InputDevice::type_text(std::string_view text) { return sink_->type_text(text); }

}  // namespace velko
