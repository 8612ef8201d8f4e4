#pragma once
// The program in front on an X display, as EWMH publishes it: the root's
// _NET_ACTIVE_WINDOW, the window's _NET_WM_PID and _NET_WM_NAME (WM_NAME
// without it), the executable from /proc. Also the hit test the
// accessibility backend starts from. One X connection of its own behind a
// mutex: the UI thread, the poller and the blocking pool ask at once.

#include <expected>
#include <memory>
#include <string>

#include "common/geometry.hpp"
#include "platform/foreground.hpp"

namespace velko {

class X11Inspector final : public ForegroundFacility {
 public:
  static std::expected<std::shared_ptr<X11Inspector>, std::string> open(const std::string& display_name);
  ~X11Inspector() override;

  std::optional<WindowId> foreground_window() override;
  // XGetInputFocus: none for None and PointerRoot.
  std::optional<WindowId> keyboard_focus_window() override;
  std::optional<std::uint32_t> window_pid(WindowId window) override;
  std::string window_title(WindowId window) override;
  // readlink of /proc/<pid>/exe without " (deleted)"; none for another
  // user's process or one that is gone.
  std::optional<std::string> image_path(std::uint32_t pid) override;
  // Linux executables carry no version resource.
  std::optional<ProductVersion> product_version(const std::string& path) override;
  std::uint32_t own_pid() override;
  // Through `linux_program_matches`: "firefox.exe" is also "firefox-esr".
  bool is_program(std::string_view exe, std::span<const std::string_view> windows_names) override;

  // The client window of the topmost viewable top-level window whose input
  // region holds the point, so click-through windows are passed over; under
  // a reparenting window manager the client is the one with WM_STATE.
  std::optional<WindowId> client_window_at(PhysicalPoint point);

 private:
  struct State;
  explicit X11Inspector(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velko
