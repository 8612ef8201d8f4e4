#pragma once
// Whether mouse input passes through the overlay to the programs below.

#include <atomic>
#include <optional>
#include <vector>

#include "host/app_handle.hpp"
#include "platform/window_frames.hpp"

namespace velko {

// The last click-through value applied to the overlay; true from start.
extern std::atomic<bool> CLICK_THROUGH;

// Makes the overlay ignore cursor events (true) or take them again (false).
// Where the system shapes a window's input (X11), letting them through keeps
// the page's controls (set_control_rects) taking the pointer, so a click on a
// control lands on it even before the page has heard the pointer arrive.
// "Falta el overlay" when it is missing; a refused request leaves the flag
// unchanged.
Status set_click_through(AppHandle& app, bool enabled);

// The rectangles of the page's shown controls, in the overlay's pixels,
// applied at once while clicks pass through. "Falta el overlay" when it is
// missing.
Status set_control_rects(AppHandle& app, std::vector<WindowRect> rects);

// Web-view child windows take input apart from their top-level window only
// on Win32: for a Win32 handle, the pass over the window's descendants with
// `enabled`; X11 handles have no such children, so nothing is visited there.
void set_children_click_through(WindowFrames* frames, const std::optional<NativeWindowHandle>& handle, bool enabled);

}  // namespace velko
