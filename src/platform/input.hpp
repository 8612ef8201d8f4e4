#pragma once
// The input-injection facility: pointer moves, buttons, the wheel, keys and
// text, and the pointer's own state. An `InputDevice` is one opened use of
// it; closing it releases whatever it still holds pressed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "common/status.hpp"

namespace velko {

enum class NamedKey : std::uint8_t {
  alt,
  backspace,
  control,
  delete_key,
  down_arrow,
  end,
  escape,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  home,
  left_arrow,
  meta,
  page_down,
  page_up,
  return_key,
  right_arrow,
  shift,
  space,
  tab,
  up_arrow,
};

// A named key, or the key that produces one character (a Unicode scalar).
struct Key {
  std::optional<NamedKey> named;
  char32_t character = 0;

  static Key of(NamedKey key) { return Key{key, 0}; }
  static Key of(char32_t c) { return Key{std::nullopt, c}; }
  bool operator==(const Key&) const = default;
  auto operator<=>(const Key&) const = default;
};

std::string key_text(const Key& key);  // "Control", "F5", "s", "ñ": for logs

enum class MouseButton : std::uint8_t { left, right };
enum class Press : std::uint8_t { press, release };

// What a backend must do; one instance per opened device.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual Status move_to(PhysicalPoint point) = 0;
  virtual Status button(MouseButton button, Press press) = 0;
  // Notches; positive turns towards the user (scrolls down).
  virtual Status wheel(std::int32_t notches) = 0;
  virtual Status key(const Key& key, Press press) = 0;
  // One batch: a tab clicks Tab, a line feed clicks Return, every other
  // character is typed independently of the keyboard layout.
  virtual Status type_text(std::string_view text) = 0;
};

class InputDevice {
 public:
  explicit InputDevice(std::unique_ptr<InputSink> sink);
  ~InputDevice();  // releases every key and button still held
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;

  Status move_to(PhysicalPoint point);
  Status press(MouseButton button);
  Status release(MouseButton button);
  Status click(MouseButton button);
  Status wheel(std::int32_t notches);
  Status press(const Key& key);
  Status release(const Key& key);
  Status click(const Key& key);
  Status type_text(std::string_view text);

 private:
  std::unique_ptr<InputSink> sink_;
  std::vector<Key> held_keys_;  // in the order pressed
  std::set<MouseButton> held_buttons_;
};

class InputFacility {
 public:
  virtual ~InputFacility() = default;
  virtual std::expected<std::unique_ptr<InputDevice>, std::string> open_device() = 0;
  virtual std::optional<PhysicalPoint> cursor_position() = 0;
  // The physical left button.
  virtual bool left_button_down() = 0;
};

}  // namespace velko
