#include "desktop/click_through.hpp"

namespace velko {

std::atomic<bool> CLICK_THROUGH{true};

Status set_click_through(AppHandle& app, bool enabled) {
  auto overlay = app.windows().window("overlay");
  if (!overlay) return std::unexpected(std::string("Falta el overlay"));
  if (auto applied = overlay->set_ignore_cursor_events(enabled); !applied) return applied;
  CLICK_THROUGH.store(enabled, std::memory_order_relaxed);
  // Web-view child windows need their own pass only on Win32, where they
  // take input apart from the top-level window; X11 windows have no such
  // children.
  return {};
}

}  // namespace velko
