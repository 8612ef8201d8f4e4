#include "desktop/click_through.hpp"

#include "platform/platform.hpp"

namespace velko {

std::atomic<bool> CLICK_THROUGH{true};

Status set_click_through(AppHandle& app, bool enabled) {
  auto overlay = app.windows().window("overlay");
  if (!overlay) return std::unexpected(std::string("Falta el overlay"));
  if (auto applied = overlay->set_ignore_cursor_events(enabled); !applied) return applied;
  CLICK_THROUGH.store(enabled, std::memory_order_relaxed);
  set_children_click_through(app.platform().window_frames.get(), overlay->native_handle(), enabled);
  return {};
}

void set_children_click_through(WindowFrames* frames, const std::optional<NativeWindowHandle>& handle, bool enabled) {
  if (frames == nullptr || !handle || handle->kind != NativeWindowHandle::Kind::win32) return;
  frames->set_children_click_through(handle->value, enabled);
}

}  // namespace velko
