/*
 * Imitates the registration of global shortcuts with two sets, one for those taken here and one
 * for those held elsewhere. Both are keyed by the shortcut's text, so shortcuts with equal text
 * count as the same. Attempts are logged before they are checked, so refused ones appear in the
 * log too.
 */
#include "platform/sim/shortcuts_sim.hpp"

namespace velko {

std::expected<void, std::string> MemoryShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  const std::string text = shortcut.text();
  log_.push_back("register " + text);
  if (held_elsewhere_.contains(text)) return std::unexpected("HotKey already registered: " + text);
  // insert reports false for a text already in the set, so a second registration fails and the
  // first stays.
  if (!registered_.insert(text).second) return std::unexpected("HotKey already registered: " + text);
  return {};
}

std::expected<void, std::string> MemoryShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  const std::string text = shortcut.text();
  log_.push_back("unregister " + text);
  if (registered_.erase(text) == 0) return std::unexpected("HotKey not registered: " + text);
  return {};
}

bool MemoryShortcuts::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  return registered_.contains(shortcut.text());
}

void MemoryShortcuts::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // Affects later registrations only: a shortcut already registered here stays registered and can
  // still be unregistered.
  held_elsewhere_.insert(shortcut.text());
}

std::set<std::string> MemoryShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> MemoryShortcuts::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace velko
