#pragma once
// Which keys are held right now, reduced to the classes the keyboard
// watchers care about, and whether the left mouse button is down.

#include <memory>
#include <mutex>
#include <optional>

namespace velko {

struct KeySnapshot {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool ordinary = false;  // any listed non-modifier key (letters, digits, F1-F20, ...)

  bool only_modifiers() const { return !ordinary; }
  bool operator==(const KeySnapshot&) const = default;
};

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  // None when the state cannot be read.
  virtual std::optional<KeySnapshot> keys() = 0;
  virtual bool left_button_down() = 0;
};

// Held keys set by the test, read by the watchers.
class ScriptedKeyboard final : public KeyboardState {
 public:
  std::optional<KeySnapshot> keys() override;
  bool left_button_down() override;
  void set_keys(KeySnapshot keys);
  void set_left_button(bool down);

 private:
  std::mutex mutex_;
  KeySnapshot keys_;
  bool left_button_ = false;
};

// The X11 keyboard and pointer of $DISPLAY (XQueryKeymap, XQueryPointer), or
// null when no display can be opened.
std::unique_ptr<KeyboardState> open_x11_keyboard_state();

}  // namespace velko
