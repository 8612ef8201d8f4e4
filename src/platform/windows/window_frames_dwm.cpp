/*
 * Applies window requests to Win32 windows given as 64-bit numbers, which hwnd_of turns back into
 * handles. The dark frame and the transitions share set_bool_attribute, while capture exclusion
 * makes its own call; these three report failure through the returned Status. Click-through
 * instead hands a ClickThroughPass to the child enumeration, whose callback picks windows by class
 * name and reports nothing back. The class list is fixed when the object is made.
 */
#include "platform/windows/window_frames_dwm.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <dwmapi.h>

namespace velko {
namespace {

// DWMWINDOWATTRIBUTE's DWMWA_USE_IMMERSIVE_DARK_MODE, documented as 20 on
// the "DWMWINDOWATTRIBUTE enumeration (dwmapi.h)" page; older SDK headers
// (MinGW-w64's among them) stop before it.
constexpr DWORD kUseImmersiveDarkMode = 20;
// Includes the terminator, so at most 127 units of a class name are compared; a longer listed name
// would not match.
constexpr int kClassNameUnits = 128;

HWND hwnd_of(std::uint64_t window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

// Can only switch an attribute on. `what` serves the error text alone.
Status set_bool_attribute(std::uint64_t window, DWORD attribute, const char* what) {
  const BOOL value = TRUE;  // a 4-byte BOOL, as the attributes take it
  const HRESULT result = DwmSetWindowAttribute(hwnd_of(window), attribute, &value, sizeof value);
  if (FAILED(result)) {
    return std::unexpected(
        fmt::format("DwmSetWindowAttribute ({}) failed: 0x{:08x}", what, static_cast<std::uint32_t>(result)));
  }
  return {};
}

// What the enumeration carries to each child window.
struct ClickThroughPass {
  const std::vector<std::wstring>* classes;
  bool enabled;
};

// `parameter` points at a pass on the caller's stack, which stays valid because EnumChildWindows
// returns after the last callback. Returning FALSE would end the enumeration, so a window whose
// name can't be read is skipped with TRUE.
BOOL CALLBACK set_child_click_through(HWND child, LPARAM parameter) {
  const auto& pass = *reinterpret_cast<const ClickThroughPass*>(parameter);
  std::array<wchar_t, kClassNameUnits> name{};
  const int units = GetClassNameW(child, name.data(), kClassNameUnits);
  if (units <= 0) return TRUE;
  const std::wstring_view class_name(name.data(), static_cast<std::size_t>(units));
  if (std::ranges::find(*pass.classes, class_name) == pass.classes->end()) return TRUE;
  // The other extended style bits are kept: with WS_EX_TRANSPARENT as 0x20, a style of 0x08
  // becomes 0x28 when enabled and 0x08 again when disabled.
  const LONG old_style = GetWindowLongW(child, GWL_EXSTYLE);
  const LONG new_style = pass.enabled ? (old_style | WS_EX_TRANSPARENT) : (old_style & ~LONG{WS_EX_TRANSPARENT});
  // Written only when it changes: the passes repeat, a write costs a
  // window update.
  if (new_style != old_style) SetWindowLongW(child, GWL_EXSTYLE, new_style);
  return TRUE;  // every descendant is visited
}

class DwmWindowFrames final : public WindowFrames {
 public:
  explicit DwmWindowFrames(std::vector<std::wstring> classes) : classes_(std::move(classes)) {}

  Status prefer_dark_frame(std::uint64_t window) override {
    return set_bool_attribute(window, kUseImmersiveDarkMode, "dark frame");
  }

  Status disable_transitions(std::uint64_t window) override {
    return set_bool_attribute(window, DWMWA_TRANSITIONS_FORCEDISABLED, "transitions off");
  }

  Status exclude_from_capture(std::uint64_t window, bool excluded) override {
    if (SetWindowDisplayAffinity(hwnd_of(window), excluded ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE) == FALSE) {
      // The error code is read straight after the failed call, before another Win32 call can
      // replace it.
      return std::unexpected(fmt::format("SetWindowDisplayAffinity failed: {}", win::error_text(GetLastError())));
    }
    return {};
  }

  // Runs on the calling thread; EnumChildWindows visits every descendant.
  void set_children_click_through(std::uint64_t window, bool enabled) override {
    ClickThroughPass pass{&classes_, enabled};
    EnumChildWindows(hwnd_of(window), set_child_click_through, reinterpret_cast<LPARAM>(&pass));
  }

 private:
  std::vector<std::wstring> classes_;
};

}  // namespace

std::vector<std::wstring> web_view_child_classes(const std::wstring& framework_container_class) {
  std::vector<std::wstring> classes{L"Chrome_WidgetWin_0", L"Chrome_WidgetWin_1"};
  if (!framework_container_class.empty()) classes.push_back(framework_container_class);
  return classes;
}

std::shared_ptr<WindowFrames> make_dwm_window_frames(std::vector<std::wstring> click_through_classes) {
  return std::make_shared<DwmWindowFrames>(std::move(click_through_classes));
}

}  // namespace velko
