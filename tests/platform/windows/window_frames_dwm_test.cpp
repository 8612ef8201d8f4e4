// The window requests on windows this test creates: the click-through pass
// over a tree of child windows of several classes, the display affinity and
// the transition switch.

#include <array>
#include <map>
#include <string>

#include "platform/windows/window_frames_dwm.hpp"
#include "wine_check.hpp"

#include <windows.h>

namespace {

using velko::wine::Check;

// Extended-style writes seen per window.
std::map<HWND, int> g_style_writes;

// Windows sends WM_STYLECHANGED after a style was set, with the kind of style in wparam.
// GWL_EXSTYLE is negative, hence the cast to int before comparing.
LRESULT CALLBACK counting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_STYLECHANGED && static_cast<int>(wparam) == GWL_EXSTYLE) ++g_style_writes[window];
  return DefWindowProcW(window, message, wparam, lparam);
}

// All test classes share the counting procedure, so writes to any of their windows are seen,
// including those that should get none.
void register_class(const wchar_t* name) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = counting_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  RegisterClassW(&window_class);
}

HWND child(const wchar_t* class_name, HWND parent, DWORD ex_style = 0) {
  return CreateWindowExW(ex_style, class_name, L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

bool transparent(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TRANSPARENT) != 0; }

// The handle as the plain number that the window requests take.
std::uint64_t id_of(HWND window) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)); }

}  // namespace

int test_window_frames_dwm() {
  Check check("window_frames_dwm");
  check.equal(velko::web_view_child_classes(L"").size(), std::size_t{2}, "no empty class without a container");

  constexpr std::array<const wchar_t*, 6> kClasses{L"VelkoFramesTop",     L"Chrome_WidgetWin_0", L"Chrome_WidgetWin_1",
                                                   L"VelkoTestContainer", L"Chrome_WidgetWin_2", L"VelkoTooltip"};
  // CreateWindowExW fails for a class not yet registered, so this comes before the first window.
  for (const wchar_t* name : kClasses) register_class(name);
  HWND top = CreateWindowExW(0, L"VelkoFramesTop", L"overlay", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!check.that(top != nullptr, "the top-level window is created")) return check.result();
  // One window for each class the pass should change: the two Chrome ones and the container named
  // below.
  const std::array<HWND, 3> web_view{child(L"Chrome_WidgetWin_0", top), child(L"Chrome_WidgetWin_1", top),
                                     child(L"VelkoTestContainer", top)};
  HWND near_miss = child(L"Chrome_WidgetWin_2", top);
  // Starts out transparent, so that the clearing pass would show if it touched windows of other
  // classes.
  HWND tooltip = child(L"VelkoTooltip", top, WS_EX_TRANSPARENT);
  HWND nested = child(L"Chrome_WidgetWin_1", tooltip);  // a descendant below another class

  auto frames = velko::make_dwm_window_frames(velko::web_view_child_classes(L"VelkoTestContainer"));
  // Drops whatever was counted while the windows were created; from here on the counts belong to
  // the passes alone.
  g_style_writes.clear();
  frames->set_children_click_through(id_of(top), true);
  for (HWND window : web_view) check.that(transparent(window), "a web-view child window is made click-through");
  check.that(transparent(nested), "a nested web-view window is reached");
  check.that(!transparent(near_miss), "a class that only starts like a web-view class is left alone");
  check.that(!transparent(top), "the top-level window is not touched");
  for (HWND window : web_view) check.equal(g_style_writes[window], 1, "one write per change");

  // The counts are not reset between the two passes, so a count still at 1 shows that the second
  // one wrote nothing.
  frames->set_children_click_through(id_of(top), true);
  for (HWND window : web_view) check.equal(g_style_writes[window], 1, "no write when the style is already so");

  frames->set_children_click_through(id_of(top), false);
  for (HWND window : web_view) check.that(!transparent(window), "the click-through style is cleared");
  check.that(!transparent(nested), "the nested one is cleared too");
  check.that(transparent(tooltip), "another class keeps its own style");
  // Indexing the map adds a 0 for a window that never had a message, so no entry reads as no
  // write.
  check.equal(g_style_writes[tooltip], 0, "another class is never written");

  // Wine has no capture exclusion: a refusal must then leave the window as it was.
  std::string refusal;
  // Excluding comes first and allowing second, so where both are granted the window ends with no
  // affinity set.
  for (const bool excluded : {true, false}) {
    const auto answer = frames->exclude_from_capture(id_of(top), excluded);
    // A start value equal to neither constant: if the affinity cannot be read, it stays and the
    // check below fails.
    DWORD affinity = 0xFFFF;
    GetWindowDisplayAffinity(top, &affinity);
    if (answer) {
      check.equal(affinity, static_cast<DWORD>(excluded ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE), "the affinity asked for");
    } else {
      check.equal(affinity, DWORD{WDA_NONE}, "a refused exclusion leaves the window capturable");
      refusal = answer.error();
    }
  }
  // Said once after the loop, though both requests may have been refused; the last reason is the
  // one kept. It counts as a skip, not as a failure.
  if (!refusal.empty()) check.skip("the display affinity: " + refusal);
  if (auto answer = frames->disable_transitions(id_of(top)); !answer) check.skip("DWM transitions: " + answer.error());

  // The child windows go with their parent, and the id now names no window.
  DestroyWindow(top);
  check.that(!frames->exclude_from_capture(id_of(top), true).has_value(), "a window that is gone is refused");
  return check.result();
}
