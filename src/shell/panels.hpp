#pragma once
// The two windows the core builds itself: the drop-down settings panel
// (created hidden at start, its page built when first shown, at the top of
// the monitor under the cursor) and the onboarding tour (created centred on
// first use).

#include <optional>

#include "desktop/monitors.hpp"
#include "host/app_handle.hpp"

namespace velko {

WindowConfig settings_window_config();
WindowConfig onboarding_window_config();

// Where the panel's outer top-left corner goes on `monitor`: centred
// horizontally for its 800 logical units, at the top edge.
PhysicalPoint settings_panel_position(const MonitorArea& monitor);

void prepare_settings_window(AppHandle& app);
// Toggles the panel: shows it, or asks the page to close it when visible.
// UI thread only.
void open_settings_panel(AppHandle& app);
void show_settings_panel(AppHandle& app, Window& settings);
// Shows and focuses the tour, building it the first time. UI thread only.
void open_onboarding(AppHandle& app);

}  // namespace velko
