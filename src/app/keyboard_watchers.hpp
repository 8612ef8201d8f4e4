#pragma once
// Keys into events: the modifier-only combinations (push-to-talk, dictation)
// and the Ctrl double tap are polled every 15 ms; combinations with an
// ordinary key arrive through the global-shortcut service.

#include <expected>
#include <optional>
#include <string>

#include "common/shortcut.hpp"
#include "host/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/key_state.hpp"

namespace velko {

// Whether a modifier-only text names exactly the modifier classes held.
bool combo_matches(const std::string& text, const KeySnapshot& keys);

class ModifierComboWatcher {
 public:
  // One tick: reads the current settings, compares and sends the events.
  void tick(AppHandle& app, Clock::Duration now, const KeySnapshot& keys);

 private:
  struct Combo {
    std::optional<Clock::Duration> hold_start;
    bool active = false;
    // The setting's text as last read and what it names, parsed again only
    // when the text changes.
    std::string text;
    std::optional<ModifierClasses> named;
    void read(const std::string& current);
  };
  void step(AppHandle& app, Combo& combo, Clock::Duration now, const KeySnapshot& keys, const char* pressed,
            const char* released);
  Combo push_to_talk_;
  Combo dictation_;
};

class CtrlDoubleTapWatcher {
 public:
  void tick(AppHandle& app, Clock::Duration now, const KeySnapshot& keys);

 private:
  bool ctrl_before_ = false;
  Clock::Duration press_start_{0};
  bool spoiled_ = false;
  std::optional<Clock::Duration> last_tap_release_;
};

// Thread bodies; they never return.
[[noreturn]] void watch_modifier_combos(AppHandle& app, KeyboardState& keyboard, Clock& clock);
[[noreturn]] void watch_ctrl_double_tap(AppHandle& app, KeyboardState& keyboard, Clock& clock);

enum class ShortcutEvent { pressed, released };
// Push-to-talk's press and release to every window; a press of the area
// selection's combination as "select-area" and of Escape as "cancel", both
// to `overlay` alone.
void on_global_shortcut(AppHandle& app, const Shortcut& shortcut, ShortcutEvent event);

std::expected<void, std::string> set_cancel_shortcut(AppHandle& app, bool enabled);

}  // namespace velko
