/*
 * Builds, places and shows the settings panel and opens the onboarding window. The panel is looked
 * up by its label "settings": prepare_settings_window builds it hidden ahead of time, and
 * open_settings_panel builds it if that has not happened, then shows it or asks its page to close.
 * Showing goes through show_settings_panel, which positions the window first. The window calls'
 * failures are mostly ignored, so a failed step does not stop the next one.
 */
#include "shell/panels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/settings.hpp"
#include "platform/platform.hpp"

namespace velko {
namespace {

// In logical units, and equal to the width in settings_window_config: change both together, or the
// panel is no longer centred.
constexpr double kPanelWidth = 800;

// Window transitions only exist as a Win32 window attribute; X11 windows
// animate as their window manager decides. A failure changes nothing else.
void disable_window_transitions(AppHandle& app, const Window& window) {
  auto handle = window.native_handle();
  WindowFrames* frames = app.platform().window_frames.get();
  // Without a frame service, or with a handle that is missing or not a Win32 one, there is nothing
  // to switch off.
  if (frames == nullptr || !handle || handle->kind != NativeWindowHandle::Kind::win32) return;
  (void)frames->disable_transitions(handle->value);
}

std::shared_ptr<Window> build_settings_window(AppHandle& app) {
  auto built = app.windows().create_window(settings_window_config());
  if (!built) return nullptr;
  disable_window_transitions(app, **built);
  return *built;
}

}  // namespace

WindowConfig settings_window_config() {
  WindowConfig config;
  config.label = "settings";
  config.url = "settings.html";
  config.title = "Configuración · Velko v0.9.32";
  config.width = 800;
  config.height = 540;
  config.resizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.shadow = false;
  config.center = false;
  config.create = false;
  config.page_when_needed = true;
  return config;
}

WindowConfig onboarding_window_config() {
  WindowConfig config;
  config.label = "onboarding";
  config.url = "onboarding.html";
  config.title = "Bienvenida · Velko";
  config.width = 600;
  config.height = 640;
  config.resizable = false;
  config.visible = true;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.skip_taskbar = false;
  config.shadow = false;
  config.center = true;
  config.create = false;
  return config;
}

// A monitor at x 1920, 2560 wide with scale 1.5, gives (2560 - 800 * 1.5) / 2 = 680, so the panel
// starts at 2600. On a monitor narrower than the panel the offset is negative, and the panel
// overhangs both sides equally.
PhysicalPoint settings_panel_position(const MonitorArea& monitor) {
  double half = std::round((static_cast<double>(monitor.width) - kPanelWidth * monitor.scale_factor) / 2);
  std::int64_t offset = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so NaN leaves the offset
  // at 0 and other values are clamped before the cast.
  if (!std::isnan(half)) {
    half = std::clamp(half, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                      static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    offset = static_cast<std::int64_t>(half);
  }
  // The sum is kept in the coordinate range rather than wrapping around.
  const std::int64_t x = std::clamp<std::int64_t>(monitor.x + offset, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  return {static_cast<std::int32_t>(x), monitor.y};
}

void prepare_settings_window(AppHandle& app) {
  // A second call changes nothing. A failed build is ignored here because open_settings_panel
  // tries again.
  if (app.windows().window("settings")) return;
  (void)build_settings_window(app);
}

void open_settings_panel(AppHandle& app) {
  auto settings = app.windows().window("settings");
  if (!settings) {
    if (auto built = build_settings_window(app)) show_settings_panel(app, *built);
    return;
  }
  auto visible = settings->is_visible();
  // A visibility query that fails counts as hidden, so the panel is shown. When visible, the
  // window is not hidden here: the page receives the event.
  if (visible && *visible) {
    (void)app.emit("panel-close");
    return;
  }
  show_settings_panel(app, *settings);
}

void show_settings_panel(AppHandle& app, Window& settings) {
  std::optional<MonitorArea> monitor;
  if (auto cursor = app.windows().cursor_position())
    monitor = monitor_at_point(app, static_cast<double>(cursor->x), static_cast<double>(cursor->y));
  // Without a cursor position or a monitor under it, the monitor at point (1, 1) is tried; if that
  // fails too, the window keeps its position.
  if (!monitor) monitor = monitor_at_point(app, 1, 1);
  if (monitor) (void)settings.set_position(settings_panel_position(*monitor));

  // The settings are read afresh at each opening, and the exclusion is applied before the window
  // is shown.
  if (auto state = app.states().get<SettingsState>()) apply_capture_exclusion(app, get_settings(*state));
  (void)app.emit("panel-open");
  (void)settings.show();
  (void)settings.set_focus();
}

void open_onboarding(AppHandle& app) { show_or_build_window(app.windows(), onboarding_window_config()); }

}  // namespace velko
