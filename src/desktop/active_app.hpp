#pragma once
// The active-program inspector: which program is in front, its product
// version and its window's title; while this program is in front, the last
// other program that was.

#include <optional>

#include "common/json.hpp"
#include "platform/desktop_backend.hpp"

namespace velko {

inline constexpr std::size_t active_app_title_max_scalars = 200;

// {exe, version, title}, in this order.
Record write_active_app(const ActiveApp& app);
inline Record to_json_record(const ActiveApp& app) { return write_active_app(app); }

// The program in front, remembered as the last other one; this program (or
// nothing) in front answers the remembered one. None when the process cannot
// be read, or nothing else was seen yet; never an error.
std::optional<ActiveApp> active_app(DesktopBackend& backend);
std::optional<ActiveApp> active_app(const DesktopChoice& backend);

// The window of the last program `active_app` remembered.
std::optional<WindowId> last_foreground_window(DesktopBackend& backend);

}  // namespace velko
