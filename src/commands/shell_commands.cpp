// Rows of the application shell: settings, pinning, the microphone level,
// the tray colour, the panel windows and quitting.

#include "app/keyboard_watchers.hpp"
#include "app/overlay_pinned.hpp"
#include "app/settings.hpp"
#include "commands/all_commands.hpp"
#include "desktop/mic_level.hpp"
#include "shell/panels.hpp"
#include "shell/startup.hpp"
#include "shell/tray_menu.hpp"

namespace velko {

// Turns the settings value of a save_settings call into a Settings; a failed parse yields its
// error text instead, so there is no half-read value to save.
template <>
struct Decode<Settings> {
  static std::expected<Settings, std::string> from(const Record& v) { return settings_from_value(v); }
};

void register_shell_commands(CommandTable& table) {
  using injected::app;
  table.add(
      "get_settings", Mode::sync, [](SettingsState& s) { return get_settings(s); }, state<SettingsState>("state"));
  table.add(
      "save_settings", Mode::sync,
      [](AppHandle& a, SettingsState& s, Settings settings) { return save_settings(a, s, std::move(settings)); }, app,
      state<SettingsState>("state"), arg<Settings>("settings"));
  // Only sets the flag: unlike pin_overlay it takes no handle and no monitor position, so it
  // cannot move the window. Repeating it changes nothing.
  table.add(
      "pin_overlay_here", Mode::sync, [](OverlayPinned& p) { p.pinned.store(true); }, state<OverlayPinned>("pinned"));
  // Clears the flag that pin_overlay_here sets, as both rows name the same shared OverlayPinned.
  table.add(
      "unpin_overlay", Mode::sync, [](OverlayPinned& p) { p.pinned.store(false); }, state<OverlayPinned>("pinned"));
  table.add(
      "set_cancel_shortcut", Mode::sync, [](AppHandle& a, bool enabled) { return set_cancel_shortcut(a, enabled); },
      app, arg<bool>("enabled"));
  // Has no sources at all: the level is a global read with load(), so asking for it does not touch
  // RecorderState.
  table.add("recording_level", Mode::sync, [] { return MIC_LEVEL.load(); });
  table.add(
      "set_tray_color", Mode::sync, [](AppHandle& a, std::string color) { return set_tray_color(a, color); }, app,
      arg<std::string>("color"));
  table.add(
      "quit_app", Mode::sync, [](AppHandle& a) { quit_app(a); }, app);
  // Windows are built and moved on the UI thread; the reply does not wait for it.
  table.add_async(
      "open_settings_panel", FaultAnswer::null, [](AppHandle& a) { a.ui().post([&a] { open_settings_panel(a); }); },
      app);
  // The posted job holds the handle by reference and can run after this lambda has returned, so
  // the AppHandle must outlive the jobs queued on the UI thread.
  table.add_async(
      "open_onboarding", FaultAnswer::null, [](AppHandle& a) { a.ui().post([&a] { open_onboarding(a); }); }, app);
}

}  // namespace velko
