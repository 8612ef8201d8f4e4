/*
 * Creates the tray icon with its menu, acts on the menu's clicks and repaints the icon. build_tray
 * gives the tray a callback that passes the clicked item's identifier to on_tray_menu_event, so
 * the identifiers set in the one must match the strings compared in the other. set_tray_color
 * works on the tray that build_tray created and fails when there is none.
 */
#include "shell/tray_menu.hpp"

#include "app/tray_color.hpp"
#include "shell/fatal_error.hpp"
#include "shell/panels.hpp"
#include "shell/startup.hpp"

namespace velko {
namespace {

constexpr const char* kTrayId = "main";
constexpr const char* kMissingIcon = "falta el ícono";
constexpr const char* kNoTray = "sin bandeja";

}  // namespace

Status build_tray(AppHandle& app) {
  Tray* tray = app.tray();
  if (tray == nullptr) return std::unexpected(std::string(kNoTray));
  // Identifiers in creation order; the menu lists them as the user reads them.
  const TrayMenuItem settings{"settings", "Configuración…", true};
  const TrayMenuItem quit{"quit", "Salir", true};
  const TrayMenuItem report{"report", "Reportar un problema…", true};
  const TrayMenuItem version{"version", "Versión 0.9.32", false};

  TrayOptions options;
  options.id = kTrayId;
  options.menu = {settings, report, version, quit};
  auto icon = tray->default_window_icon();
  if (!icon) fatal_error(kMissingIcon);
  options.icon = std::move(*icon);
  options.tooltip = "Velko v0.9.32";
  // The callback keeps a reference to the application, which therefore has to outlive the tray.
  options.on_menu_event = [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); };
  return tray->create_tray(std::move(options));
}

void on_tray_menu_event(AppHandle& app, const std::string& item_id) {
  if (item_id == "quit") {
    quit_app(app);
  } else if (item_id == "report") {
    if (auto overlay = app.windows().window("overlay")) (void)overlay->show();
    (void)app.emit("report-problem");
  } else if (item_id == "settings") {
    open_settings_panel(app);
  }
}

Status set_tray_color(AppHandle& app, const std::string& color) {
  auto rgb = parse_tray_color(color);
  if (!rgb) return std::unexpected(rgb.error());
  Tray* tray = app.tray();
  std::optional<RgbaImage> icon = tray != nullptr ? tray->default_window_icon() : std::nullopt;
  if (!icon) return std::unexpected(std::string(kMissingIcon));
  // The pixels come fresh from the default icon at each call, so a second colour replaces the
  // first instead of being mixed into an already recoloured picture.
  recolor_icon_pixels(icon->pixels, *rgb);
  if (!tray->has_tray(kTrayId)) return std::unexpected(std::string(kNoTray));
  return tray->set_tray_icon(kTrayId, *icon);
}

}  // namespace velko
