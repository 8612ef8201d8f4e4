#pragma once
// The tray icon, its four-item menu and its colour.

#include <string>

#include "host/app_handle.hpp"

namespace velko {

// Builds the tray icon "main" from the application's icon. A missing icon is
// a fatal error (the program cannot be without it).
Status build_tray(AppHandle& app);
void on_tray_menu_event(AppHandle& app, const std::string& item_id);
// Gives the icon's blue parts the buddy's colour ("#rrggbb").
Status set_tray_color(AppHandle& app, const std::string& color);

}  // namespace velko
