// The Windows services: Win32, COM (Core Audio, UI Automation), the
// Windows Runtime's media transport controls, the registry and the
// Credential Manager. A facility this build lacks answers as a missing one
// does on any system: null, or a rejection.

#include "platform/platform.hpp"
#include "platform/windows/window_frames_dwm.hpp"

namespace velko {

Platform system_platform() {
  Platform platform;
  // Qt WebEngine draws into the top-level window: the framework adds no
  // container window class of its own beside WebView2's.
  platform.window_frames = make_dwm_window_frames(web_view_child_classes(L""));
  return platform;
}

}  // namespace velko
