#include "desktop/click_through.hpp"

#include <mutex>

#include "platform/platform.hpp"

namespace velko {

std::atomic<bool> CLICK_THROUGH{true};

namespace {

std::mutex controls_mutex;
std::vector<WindowRect> controls;

// The overlay's input shaped to the controls (letting the rest through) or
// to the whole window; false where the system shapes no input, or refused.
bool shape_input(AppHandle& app, const Window& overlay, bool through) {
  WindowFrames* frames = app.platform().window_frames.get();
  const auto handle = overlay.native_handle();
  if (frames == nullptr || !handle || handle->kind != NativeWindowHandle::Kind::x11) return false;
  std::optional<std::vector<WindowRect>> rects;
  if (through) {
    std::lock_guard lock(controls_mutex);
    rects = controls;
  }
  return frames->set_input_region(handle->value, rects).has_value();
}

}  // namespace

Status set_click_through(AppHandle& app, bool enabled) {
  auto overlay = app.windows().window("overlay");
  if (!overlay) return std::unexpected(std::string("Falta el overlay"));
  if (shape_input(app, *overlay, enabled)) {
    CLICK_THROUGH.store(enabled, std::memory_order_relaxed);
    return {};
  }
  if (auto applied = overlay->set_ignore_cursor_events(enabled); !applied) return applied;
  CLICK_THROUGH.store(enabled, std::memory_order_relaxed);
  set_children_click_through(app.platform().window_frames.get(), overlay->native_handle(), enabled);
  return {};
}

Status set_control_rects(AppHandle& app, std::vector<WindowRect> rects) {
  auto overlay = app.windows().window("overlay");
  if (!overlay) return std::unexpected(std::string("Falta el overlay"));
  {
    std::lock_guard lock(controls_mutex);
    controls = std::move(rects);
  }
  // While the whole window takes the pointer the shape waits for the next
  // switch back to letting clicks through.
  if (CLICK_THROUGH.load(std::memory_order_relaxed)) (void)shape_input(app, *overlay, true);
  return {};
}

void set_children_click_through(WindowFrames* frames, const std::optional<NativeWindowHandle>& handle, bool enabled) {
  if (frames == nullptr || !handle || handle->kind != NativeWindowHandle::Kind::win32) return;
  frames->set_children_click_through(handle->value, enabled);
}

}  // namespace velko
