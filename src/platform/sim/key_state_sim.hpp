#pragma once
// Key and button state that the tests set by hand.

#include <mutex>

#include "platform/key_state.hpp"

namespace velko {

// Held keys set by the test, read by the watchers.
class ScriptedKeyboard final : public KeyboardState {
 public:
  std::optional<KeySnapshot> keys() override;
  bool left_button_down() override;
  std::optional<PointerSnapshot> pointer() override;
  void set_keys(KeySnapshot keys);
  void set_left_button(bool down);
  // Where the pointer is; none (the default) when this keyboard cannot tell.
  void set_pointer(std::optional<PhysicalPoint> position);

 private:
  std::mutex mutex_;
  KeySnapshot keys_;
  bool left_button_ = false;
  std::optional<PhysicalPoint> pointer_;
};

}  // namespace velko
