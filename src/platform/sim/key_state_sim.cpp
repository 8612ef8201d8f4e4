/*
 * Keeps keys, button and pointer behind one mutex, so a test can set them while another thread
 * reads copies.
 */
#include "platform/sim/key_state_sim.hpp"

namespace velko {

std::optional<KeySnapshot> ScriptedKeyboard::keys() {
  std::lock_guard lock(mutex_);
  return keys_;
}

bool ScriptedKeyboard::left_button_down() {
  std::lock_guard lock(mutex_);
  return left_button_;
}

std::optional<PointerSnapshot> ScriptedKeyboard::pointer() {
  std::lock_guard lock(mutex_);
  if (!pointer_) return std::nullopt;
  // Position and button are taken under one lock, so the pair belongs to a single moment.
  return PointerSnapshot{*pointer_, left_button_};
}

void ScriptedKeyboard::set_pointer(std::optional<PhysicalPoint> position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

void ScriptedKeyboard::set_keys(KeySnapshot keys) {
  std::lock_guard lock(mutex_);
  keys_ = keys;
}

void ScriptedKeyboard::set_left_button(bool down) {
  std::lock_guard lock(mutex_);
  left_button_ = down;
}

}  // namespace velko
