#pragma once
// Window requests on Windows: the frame and the transitions through DWM
// window attributes (DwmSetWindowAttribute), exclusion from screen capture
// through the display affinity (SetWindowDisplayAffinity), and the
// click-through style WS_EX_TRANSPARENT on the web view's child windows
// (EnumChildWindows, GetClassNameW, Get/SetWindowLongW).

#include <memory>
#include <string>
#include <vector>

#include "platform/window_frames.hpp"

namespace velko {

// The child-window classes of the web view that take the click-through
// style: WebView2's "Chrome_WidgetWin_0" and "Chrome_WidgetWin_1", and the
// framework's own container window class when it has one (matched whole and
// case-sensitively, like the others).
std::vector<std::wstring> web_view_child_classes(const std::wstring& framework_container_class);

std::shared_ptr<WindowFrames> make_dwm_window_frames(std::vector<std::wstring> click_through_classes);

}  // namespace velko
