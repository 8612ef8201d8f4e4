/*
 * Drives the two keyboard watchers along scripted timelines and calls the global shortcut handlers
 * directly, then compares the events that the headless app recorded. play feeds a fresh watcher
 * one snapshot every 15 ms of made-up time, with no real waiting. The table tests build a new app
 * for each case because recorded events pile up in it; the other tests use the fixture's app and
 * change its settings through state_.
 */
#include <gtest/gtest.h>

#include "app/keyboard_watchers.hpp"
#include "app/settings.hpp"
#include "host/headless_app.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

constexpr KeySnapshot kNone{};
constexpr KeySnapshot kCtrl{.ctrl = true};
constexpr KeySnapshot kCtrlAlt{.ctrl = true, .alt = true};
constexpr KeySnapshot kCtrlAltShift{.ctrl = true, .shift = true, .alt = true};
constexpr KeySnapshot kCtrlShift{.ctrl = true, .shift = true};
constexpr KeySnapshot kCtrlAltLetter{.ctrl = true, .alt = true, .ordinary = true};
constexpr KeySnapshot kLetter{.ordinary = true};

// A timeline of held keys: each step holds `keys` for `duration`.
struct Step {
  KeySnapshot keys;
  std::chrono::milliseconds duration;
};

struct Run {
  std::vector<std::string> events;  // "name@ms"
};

// Step lengths round up to whole ticks, and the surplus moves the later steps. From 0, 170 ms
// gives 12 ticks, at 0 to 165, and the next step starts at 180; 200 ms gives 14, at 0 to 195, and
// the next starts at 210.
template <class Watcher>
Run play(HeadlessApp& app, const std::vector<Step>& steps) {
  Watcher watcher;
  Clock::Duration now{0};
  for (const Step& step : steps) {
    const Clock::Duration end = now + step.duration;
    for (; now < end; now += 15ms) watcher.tick(app, now, step.keys);
  }
  Run run;
  for (const auto& event : app.events()) run.events.push_back(event.name);
  return run;
}

class Watchers : public ::testing::Test {
 protected:
  Watchers() : app_(AppPaths{}) {
    app_.memory_windows().add_window("overlay");
    state_ = std::make_shared<SettingsState>(default_settings());
    // The app and the fixture share this object, so a change through state_ is what the handlers
    // read.
    app_.states().manage(state_);
  }
  HeadlessApp app_;
  std::shared_ptr<SettingsState> state_;
};

TEST_F(Watchers, ModifierCombosTable) {
  struct Case {
    const char* name;
    std::string push_to_talk;
    bool dictation;
    std::vector<Step> steps;
    std::vector<std::string> events;
  };
  // A press needs the exact modifiers held past a limit between 165 and 195 ms, as the 170 and 200
  // ms cases show. A letter held before the press restarts the wait: after 400 ms with the letter,
  // ctrl+alt alone for 195 ms presses. After the press a letter changes nothing. In the last
  // release case one tick of shift releases, and the next tick of ctrl+alt presses at once,
  // because the hold still counts from its first moment.
  const std::vector<Case> cases = {
      {"170 ms is too short", "ctrl+alt", true, {{kCtrlAlt, 170ms}, {kNone, 100ms}}, {}},
      {"200 ms presses then releases",
       "ctrl+alt",
       true,
       {{kCtrlAlt, 200ms}, {kNone, 100ms}},
       {"ptt-pressed", "ptt-released"}},
      {"an extra modifier blocks it", "ctrl+alt", true, {{kCtrlAltShift, 400ms}}, {}},
      {"an extra modifier after the press releases it",
       "ctrl+alt",
       false,
       {{kCtrlAlt, 200ms}, {kCtrlAltShift, 50ms}},
       {"ptt-pressed", "ptt-released"}},
      {"a letter while active keeps it",
       "ctrl+alt",
       true,
       {{kCtrlAlt, 200ms}, {kCtrlAltLetter, 300ms}},
       {"ptt-pressed"}},
      {"a letter held first blocks until let go",
       "ctrl+alt",
       true,
       {{kLetter, 30ms}, {kCtrlAltLetter, 400ms}, {kCtrlAlt, 170ms}},
       {}},
      {"... and then 180 ms more", "ctrl+alt", true, {{kCtrlAltLetter, 400ms}, {kCtrlAlt, 200ms}}, {"ptt-pressed"}},
      {"dictation off sends nothing", "ctrl+alt", false, {{kCtrlShift, 400ms}}, {}},
      {"dictation on", "ctrl+alt", true, {{kCtrlShift, 200ms}, {kCtrl, 30ms}}, {"dictate-pressed", "dictate-released"}},
      {"equal combinations press together, push-to-talk first",
       "ctrl+shift",
       true,
       {{kCtrlShift, 200ms}},
       {"ptt-pressed", "dictate-pressed"}},
      {"a release keeps the hold moment",
       "ctrl+alt",
       false,
       {{kCtrlAlt, 200ms}, {kCtrlAltShift, 15ms}, {kCtrlAlt, 15ms}},
       {"ptt-pressed", "ptt-released", "ptt-pressed"}},
      {"a shortcut with a key is not watched", "ctrl+alt+KeyA", false, {{kCtrlAlt, 400ms}}, {}},
  };
  for (const auto& c : cases) {
    HeadlessApp app{AppPaths{}};
    app.memory_windows().add_window("overlay");
    Settings settings = default_settings();
    // The dictation combination stays at its default, ctrl+shift, which the case of equal
    // combinations relies on.
    settings.push_to_talk = c.push_to_talk;
    settings.dictation = c.dictation;
    app.states().manage(std::make_shared<SettingsState>(settings));
    EXPECT_EQ(play<ModifierComboWatcher>(app, c.steps).events, c.events) << c.name;
    if (!c.events.empty()) {
      EXPECT_TRUE(app.memory_windows().state("overlay")->visible) << c.name;
    }
  }
}

TEST_F(Watchers, CtrlDoubleTapTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool text_mode;
  };
  // On the 15 ms grid the taps of the first case start 315 ms apart and those of the second 405
  // ms, on either side of the limit. A press of 300 ms counts as no tap, whether it comes first or
  // second.
  const std::vector<Case> cases = {
      {"two taps 300 ms apart", {{kCtrl, 100ms}, {kNone, 200ms}, {kCtrl, 100ms}, {kNone, 30ms}}, true},
      {"two taps 400 ms apart", {{kCtrl, 100ms}, {kNone, 300ms}, {kCtrl, 100ms}, {kNone, 30ms}}, false},
      {"a long press only forgets earlier taps",
       {{kCtrl, 300ms}, {kNone, 60ms}, {kCtrl, 60ms}, {kNone, 60ms}, {kCtrl, 60ms}, {kNone, 30ms}},
       true},
      {"a long second press", {{kCtrl, 100ms}, {kNone, 60ms}, {kCtrl, 300ms}, {kNone, 30ms}}, false},
      {"ctrl with shift is not a tap", {{kCtrlShift, 60ms}, {kNone, 60ms}, {kCtrl, 60ms}, {kNone, 60ms}}, false},
  };
  for (const auto& c : cases) {
    HeadlessApp app{AppPaths{}};
    const auto events = play<CtrlDoubleTapWatcher>(app, c.steps).events;
    EXPECT_EQ(events, c.text_mode ? std::vector<std::string>{"text-mode"} : std::vector<std::string>{}) << c.name;
  }
  // A third tap right after a pair starts a new pair.
  HeadlessApp app{AppPaths{}};
  // Four taps make two pairs. If the third tap also paired with the second, there would be three
  // events.
  std::vector<Step> taps;
  for (int i = 0; i < 4; ++i) {
    taps.push_back({kCtrl, 60ms});
    taps.push_back({kNone, 60ms});
  }
  EXPECT_EQ(play<CtrlDoubleTapWatcher>(app, taps).events, (std::vector<std::string>{"text-mode", "text-mode"}));
}

TEST_F(Watchers, GlobalShortcutsSendPushToTalkAndCancel) {
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.push_to_talk = "ctrl+KeyK";
  }
  on_global_shortcut(app_, *parse_shortcut("ctrl+KeyK"), ShortcutEvent::pressed);
  on_global_shortcut(app_, *parse_shortcut("ctrl+KeyK"), ShortcutEvent::released);
  on_global_shortcut(app_, *parse_shortcut("Escape"), ShortcutEvent::pressed);
  on_global_shortcut(app_, *parse_shortcut("Escape"), ShortcutEvent::released);
  // Matches neither push-to-talk nor Escape nor the area selection, so it adds no event.
  on_global_shortcut(app_, *parse_shortcut("ctrl+KeyJ"), ShortcutEvent::pressed);
  std::vector<std::string> seen;
  for (const auto& e : app_.events()) seen.push_back(e.target + ":" + e.name);
  // Push-to-talk names no target; cancel goes to the overlay, on the press alone.
  EXPECT_EQ(seen, (std::vector<std::string>{":ptt-pressed", ":ptt-released", "overlay:cancel"}));
  EXPECT_TRUE(app_.memory_windows().state("overlay")->visible);
}

TEST_F(Watchers, AreaSelectionPressReachesTheOverlayAlone) {
  on_global_shortcut(app_, *parse_shortcut("ctrl+shift+KeyA"), ShortcutEvent::pressed);
  on_global_shortcut(app_, *parse_shortcut("ctrl+shift+KeyA"), ShortcutEvent::released);
  {
    std::lock_guard lock(state_->mutex);
    state_->settings.select_area = "ctrl+KeyQ";
  }
  // The old combination is ignored once the setting has changed, so the two events come from the
  // first press and from ctrl+KeyQ.
  on_global_shortcut(app_, *parse_shortcut("ctrl+shift+KeyA"), ShortcutEvent::pressed);
  on_global_shortcut(app_, *parse_shortcut("ctrl+KeyQ"), ShortcutEvent::pressed);
  std::vector<std::string> seen;
  for (const auto& e : app_.events()) seen.push_back(e.target + ":" + e.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"overlay:select-area", "overlay:select-area"}));
}

TEST_F(Watchers, CancelShortcutTogglesOnlyWhenNeeded) {
  EXPECT_TRUE(set_cancel_shortcut(app_, true));
  EXPECT_TRUE(set_cancel_shortcut(app_, true));
  EXPECT_TRUE(set_cancel_shortcut(app_, false));
  EXPECT_TRUE(set_cancel_shortcut(app_, false));
  // The second call of each pair succeeds without a new request.
  EXPECT_EQ(app_.memory_shortcuts().log(), (std::vector<std::string>{"register Escape", "unregister Escape"}));
  app_.memory_shortcuts().hold_elsewhere(*parse_shortcut("Escape"));
  auto refused = set_cancel_shortcut(app_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HotKey already registered: Escape");
}

}  // namespace
}  // namespace velko
