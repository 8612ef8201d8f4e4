#include "desktop/active_app.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace velko {
namespace {

// The file name: what follows the last "\" or "/", or the whole path.
std::string_view file_name(std::string_view path) {
  const auto separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::optional<ActiveApp> remembered(const ActiveAppMemory& memory) { return memory.ACTIVE_APP_CACHE.get(); }

}  // namespace

Record write_active_app(const ActiveApp& app) {
  Record out = Record::object();
  out["exe"] = app.exe;
  out["version"] = app.version;
  out["title"] = app.title;
  return out;
}

std::optional<ActiveApp> active_app(DesktopBackend& backend) {
  ForegroundFacility& foreground = *backend.foreground;
  ActiveAppMemory& memory = *backend.active_app_memory;
  const std::optional<WindowId> window = foreground.foreground_window();
  if (!window) return remembered(memory);
  const std::optional<std::uint32_t> pid = foreground.window_pid(*window);
  if (!pid) return std::nullopt;
  if (*pid == foreground.own_pid()) return remembered(memory);
  const std::string title = foreground.window_title(*window);
  const std::optional<std::string> path = foreground.image_path(*pid);
  if (!path) return std::nullopt;

  ActiveApp app;
  app.exe = to_lower_unicode(file_name(*path));
  if (auto version = foreground.product_version(*path)) {
    app.version = fmt::format("{}.{}.{}", version->major, version->minor, version->build);
  }
  app.title = std::string(first_scalars(title, active_app_title_max_scalars));
  memory.ACTIVE_APP_CACHE.replace(app);
  memory.LAST_FOREGROUND_WINDOW.replace(*window);
  return app;
}

std::optional<ActiveApp> active_app(const DesktopChoice& backend) {
  if (!backend || !(*backend)->foreground) return std::nullopt;
  return active_app(**backend);
}

std::optional<WindowId> last_foreground_window(DesktopBackend& backend) {
  return backend.active_app_memory->LAST_FOREGROUND_WINDOW.get();
}

}  // namespace velko
