/*
 * Turns key snapshots and registered shortcuts into app events. Each polling loop owns a watcher
 * whose fields carry the state from one tick to the next, while `on_global_shortcut` keeps nothing
 * and reads the settings afresh for every call. Push-to-talk can arrive by either route, depending
 * on whether its text names bare modifiers or a full shortcut, and both routes show the overlay
 * before they emit the same press event.
 */
#include "app/keyboard_watchers.hpp"

#include <chrono>
#include <stdexcept>

#include "app/settings.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration kPollInterval = 15ms;
constexpr Clock::Duration kHoldBeforePress = 180ms;
constexpr Clock::Duration kLongestTap = 250ms;
constexpr Clock::Duration kDoubleTapWindow = 380ms;

const Shortcut kEscape{0, "Escape"};

void show_overlay(AppHandle& app) {
  if (auto overlay = app.windows().window("overlay")) (void)overlay->show();
}

}  // namespace

// The match is exact: with Ctrl and Alt named, holding Shift as well makes it fail. Text that does
// not parse as a modifier combination matches nothing.
bool combo_matches(const std::string& text, const KeySnapshot& keys) {
  const auto named = parse_modifier_combo(text);
  return named && *named == ModifierClasses{keys.ctrl, keys.alt, keys.shift, keys.meta};
}

// Leaves `active` and `hold_start` alone, so when a setting changes in mid-hold the next `step`
// can still send the release that the earlier press needs.
void ModifierComboWatcher::Combo::read(const std::string& current) {
  if (current == text) return;
  text = current;
  named = parse_modifier_combo(text);
}

void ModifierComboWatcher::tick(AppHandle& app, Clock::Duration now, const KeySnapshot& keys) {
  static const std::string kNone;
  // The lock covers only the two reads and ends with this block, so the events below are emitted
  // without it.
  if (auto state = app.states().get<SettingsState>()) {
    // Only the three fields, every tick: the rest of the record is not
    // copied.
    std::lock_guard lock(state->mutex);
    push_to_talk_.read(state->settings.push_to_talk);
    dictation_.read(state->settings.dictation ? state->settings.dictate : kNone);
  } else {
    push_to_talk_.read(kNone);
    dictation_.read(kNone);
  }
  step(app, push_to_talk_, now, keys, "ptt-pressed", "ptt-released");
  step(app, dictation_, now, keys, "dictate-pressed", "dictate-released");
}

// Waiting, a match must last `kHoldBeforePress` without a break: first seen at 1000 ms, it fires
// on the first tick at or after 1180 ms. Active, it sends one release as soon as the modifiers
// differ.
void ModifierComboWatcher::step(AppHandle& app, Combo& combo, Clock::Duration now, const KeySnapshot& keys,
                                const char* pressed, const char* released) {
  const bool matches = combo.named && *combo.named == ModifierClasses{keys.ctrl, keys.alt, keys.shift, keys.meta};
  if (combo.active) {
    // Ordinary keys pressed while active do not end the hold.
    if (!matches) {
      combo.active = false;
      (void)app.emit(released);
    }
    return;
  }
  if (matches && keys.only_modifiers()) {
    if (!combo.hold_start) combo.hold_start = now;
    if (now - *combo.hold_start >= kHoldBeforePress) {
      combo.active = true;
      show_overlay(app);
      (void)app.emit(pressed);
    }
    return;
  }
  // Any break before the press starts the 180 ms again from zero.
  combo.hold_start.reset();
}

// Works on the edges of Ctrl and measures from release to release. Taps released at 100 ms and 300
// ms are 200 ms apart, within the 380 ms window, so the second emits.
void CtrlDoubleTapWatcher::tick(AppHandle& app, Clock::Duration now, const KeySnapshot& keys) {
  const bool ctrl = keys.ctrl;
  const bool other = keys.shift || keys.alt || keys.meta || keys.ordinary;
  if (ctrl) {
    if (!ctrl_before_) {
      press_start_ = now;
      spoiled_ = other;
    } else if (other) {
      // Stays set until the next press of Ctrl, even if the other key is let go first.
      spoiled_ = true;
    }
  } else if (ctrl_before_) {
    if (spoiled_ || now - press_start_ > kLongestTap) {
      // A long or spoiled press also forgets the tap before it, so tap, Ctrl+C, tap does not count
      // as a double tap.
      last_tap_release_.reset();
    } else if (last_tap_release_ && now - *last_tap_release_ <= kDoubleTapWindow) {
      (void)app.emit("text-mode");
      // Forgetting the pair keeps a quick third tap from firing again.
      last_tap_release_.reset();
    } else {
      // A tap that comes too late for the previous one becomes the first of a new pair.
      last_tap_release_ = now;
    }
  }
  ctrl_before_ = ctrl;
}

void watch_modifier_combos(AppHandle& app, KeyboardState& keyboard, Clock& clock) {
  ModifierComboWatcher watcher;
  for (;;) {
    watcher.tick(app, clock.now(), keyboard.keys().value_or(KeySnapshot{}));
    clock.sleep_for(kPollInterval);
  }
}

void watch_ctrl_double_tap(AppHandle& app, KeyboardState& keyboard, Clock& clock) {
  CtrlDoubleTapWatcher watcher;
  for (;;) {
    watcher.tick(app, clock.now(), keyboard.keys().value_or(KeySnapshot{}));
    clock.sleep_for(kPollInterval);
  }
}

// Push-to-talk is compared first, so it wins if another action has the same combination. The
// settings are a copy, so their mutex is free while events go out.
void on_global_shortcut(AppHandle& app, const Shortcut& shortcut, ShortcutEvent event) {
  auto state = app.states().get<SettingsState>();
  if (!state) throw std::logic_error("state not managed: SettingsState");
  const Settings settings = get_settings(*state);
  const std::optional<Shortcut> push_to_talk = parse_shortcut(settings.push_to_talk);
  if (push_to_talk && *push_to_talk == shortcut) {
    if (event == ShortcutEvent::pressed) {
      show_overlay(app);
      (void)app.emit("ptt-pressed");
    } else {
      (void)app.emit("ptt-released");
    }
    return;
  }
  if (event != ShortcutEvent::pressed) return;
  if (parse_shortcut(settings.select_area) == shortcut) {
    (void)app.emit_to("overlay", "select-area");
    return;
  }
  if (shortcut == kEscape) (void)app.emit_to("overlay", "cancel");
}

// Calls the service only when the registration has to change, so repeated calls with the same flag
// succeed without doing anything.
std::expected<void, std::string> set_cancel_shortcut(AppHandle& app, bool enabled) {
  GlobalShortcuts& shortcuts = app.shortcuts();
  const bool registered = shortcuts.is_registered(kEscape);
  if (enabled && !registered) return shortcuts.register_shortcut(kEscape);
  if (!enabled && registered) return shortcuts.unregister_shortcut(kEscape);
  return {};
}

}  // namespace velko
