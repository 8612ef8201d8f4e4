// Rows of screen capture, images, input injection, the program in front and
// the accessibility probes.

#include <cmath>

#include "app/overlay_pinned.hpp"
#include "commands/all_commands.hpp"
#include "desktop/active_app.hpp"
#include "desktop/automation_probes.hpp"
#include "desktop/click_through.hpp"
#include "desktop/injection.hpp"
#include "desktop/screen_capture.hpp"
#include "desktop/view_images.hpp"
#include "platform/platform.hpp"

namespace velko {

// {x, y, width, height}: numbers in the overlay's pixels, rounded.
template <>
struct Decode<WindowRect> {
  static std::expected<WindowRect, std::string> from(const Record& v) {
    if (!v.is_object()) return std::unexpected(std::string("a rectangle is an object"));
    std::int32_t fields[4] = {};
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const auto found = v.find(names[i]);
      if (found == v.end()) return std::unexpected(std::string("a rectangle lacks ") + names[i]);
      auto number = Decode<double>::from(*found);
      if (!number) return std::unexpected(number.error());
      if (!(*number > -1e6 && *number < 1e6)) return std::unexpected(std::string("a rectangle is out of reach"));
      fields[i] = static_cast<std::int32_t>(std::lround(*number));
    }
    return WindowRect{fields[0], fields[1], fields[2], fields[3]};
  }
};

namespace {

DesktopChoice desktop_backend(AppHandle& app) { return app.platform().desktop->get(); }

}  // namespace

void register_control_commands(CommandTable& table) {
  using injected::app;
  table.add(
      "capture_screens", Mode::sync, [](AppHandle& a) { return capture_screens(a, desktop_backend(a)); }, app);
  table.add(
      "capture_region", Mode::sync,
      [](AppHandle& a, double x, double y, double width, double height) {
        return capture_region(a, desktop_backend(a), x, y, width, height);
      },
      app, arg<double>("x"), arg<double>("y"), arg<double>("width"), arg<double>("height"));
  table.add(
      "pin_overlay", Mode::sync,
      [](AppHandle& a, OverlayPinned& pinned, std::int32_t x, std::int32_t y) { return pin_overlay(a, pinned, x, y); },
      app, state<OverlayPinned>("pinned"), arg<std::int32_t>("monitorX"), arg<std::int32_t>("monitorY"));
  table.add(
      "set_click_through", Mode::sync, [](AppHandle& a, bool enabled) { return set_click_through(a, enabled); }, app,
      arg<bool>("enabled"));
  table.add(
      "set_control_rects", Mode::sync,
      [](AppHandle& a, std::vector<WindowRect> rects) { return set_control_rects(a, std::move(rects)); }, app,
      arg<std::vector<WindowRect>>("rects"));
  table.add(
      "image_for_view", Mode::sync, [](const std::string& path) { return image_for_view(path); },
      arg<std::string>("path"));
  table.add(
      "image_for_claude", Mode::sync, [](const std::string& path) { return image_for_claude(path); },
      arg<std::string>("path"));
  table.add(
      "mouse_click", Mode::sync,
      [](AppHandle& a, std::int32_t x, std::int32_t y, const std::string& button, bool double_click) {
        return mouse_click(desktop_backend(a), x, y, button, double_click);
      },
      app, arg<std::int32_t>("x"), arg<std::int32_t>("y"), arg<std::string>("button"), arg<bool>("double"));
  table.add(
      "mouse_drag", Mode::sync,
      [](AppHandle& a, std::int32_t fx, std::int32_t fy, std::int32_t tx, std::int32_t ty) {
        return mouse_drag(desktop_backend(a), fx, fy, tx, ty);
      },
      app, arg<std::int32_t>("fromX"), arg<std::int32_t>("fromY"), arg<std::int32_t>("toX"), arg<std::int32_t>("toY"));
  table.add(
      "mouse_scroll", Mode::sync,
      [](AppHandle& a, std::int32_t x, std::int32_t y, std::int32_t amount) {
        return mouse_scroll(desktop_backend(a), x, y, amount);
      },
      app, arg<std::int32_t>("x"), arg<std::int32_t>("y"), arg<std::int32_t>("amount"));
  table.add(
      "press_keys", Mode::sync,
      [](AppHandle& a, const std::string& combo) { return press_keys(desktop_backend(a), combo); }, app,
      arg<std::string>("combo"));
  // Off the UI thread: the keys can go to this program's own windows, which
  // read them, and the keyboard map changes that make them, on that thread.
  // Held there, they would be read only after the map was given back. Text
  // for the focused own window waits there for the UI thread to hand it over.
  table.add_async(
      "type_text", FaultAnswer::reject,
      [](AppHandle& a, const std::string& text) { return type_text(desktop_backend(a), a.windows(), text); }, app,
      arg<std::string>("text"));
  // A probe: any failure, a missing display included, answers null.
  table.add_async(
      "wait_for_click", FaultAnswer::null,
      [](AppHandle& a, std::uint64_t timeout_ms) -> std::optional<std::vector<std::int32_t>> {
        auto backend = desktop_backend(a);
        if (!backend) return std::nullopt;
        auto point = wait_for_click(*(*backend)->input, *(*backend)->clock, timeout_ms);
        if (!point) return std::nullopt;
        return std::vector<std::int32_t>{(*point)[0], (*point)[1]};
      },
      app, arg<std::uint64_t>("timeoutMs"));
  table.add(
      "active_app", Mode::sync, [](AppHandle& a) { return active_app(desktop_backend(a)); }, app);
  // Probes like wait_for_click: every failure answers null.
  table.add_async(
      "control_at", FaultAnswer::null,
      [](AppHandle& a, std::int32_t x, std::int32_t y) -> std::optional<std::vector<std::int32_t>> {
        auto backend = desktop_backend(a);
        if (!backend) return std::nullopt;
        auto rect = control_at(**backend, x, y);
        if (!rect) return std::nullopt;
        return std::vector<std::int32_t>(rect->begin(), rect->end());
      },
      app, arg<std::int32_t>("x"), arg<std::int32_t>("y"));
  // The whole body runs on the blocking pool, the check of the program in
  // front included.
  table.add_async(
      "browser_url", FaultAnswer::null,
      [](AppHandle& a) -> std::optional<std::string> {
        auto backend = desktop_backend(a);
        if (!backend) return std::nullopt;
        return browser_url(**backend);
      },
      app);
}

}  // namespace velko
