#include "desktop/desktop_backend_choice.hpp"

#include <mutex>

namespace velko {

BackendChoice desktop_backend(AppHandle& app) {
  if (auto registered = app.states().get<DesktopBackend>()) return registered;
  static std::mutex opening;  // two first commands at once open one backend
  std::lock_guard lock(opening);
  if (auto registered = app.states().get<DesktopBackend>()) return registered;
  auto made = make_desktop_backend();
  if (made) app.states().manage(*made);
  return made;
}

}  // namespace velko
