#pragma once
// What the core needs of the desktop framework's windows and monitors. All
// positions and sizes are physical pixels of the virtual desktop.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry.hpp"
#include "common/status.hpp"

namespace velko {

// The native handle of a window, for the platform passes that need one.
struct NativeWindowHandle {
  enum class Kind { none, x11, win32 } kind = Kind::none;
  std::uint64_t value = 0;
};

// A web-view window of the interface as the framework builds it.
struct WindowConfig {
  std::string label;
  std::string url;  // page of the asset table, relative to the app origin
  std::string title;
  double width = 800;  // inner size, logical units
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool shadow = true;
  bool focus = true;  // focused when created
  bool visible = true;
  bool create = true;  // created by the framework at start
  bool drag_drop_enabled = true;
  bool content_protected = false;
  bool center = false;
  // A dark frame whatever the desktop's light or dark setting; the page
  // draws its own content.
  bool dark_theme = false;
  // A window created hidden whose page is built only once the window is
  // first moved, sized, shown or focused; until its page listens to an
  // event, the latest of each event sent to it is kept for it.
  bool page_when_needed = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<PhysicalPoint, std::string> outer_position() const = 0;
  virtual std::expected<PhysicalPoint, std::string> inner_position() const = 0;
  virtual std::expected<PhysicalSize, std::string> outer_size() const = 0;
  virtual std::expected<PhysicalSize, std::string> inner_size() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual Status set_position(PhysicalPoint position) = 0;
  virtual Status set_size(PhysicalSize size) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_content_protected(bool protect) = 0;
  virtual std::optional<NativeWindowHandle> native_handle() const = 0;
};

class WindowLayer {
 public:
  virtual ~WindowLayer() = default;
  // The window with this label, or null when it does not exist (yet).
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<PhysicalPoint> cursor_position() = 0;
  // Builds a window; fails when the label is taken or windows cannot be
  // built here. On the UI thread only.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config) {
    return std::unexpected("windows cannot be created here: " + config.label);
  }
  // Hands `text` to the field of the program's own window that has the
  // keyboard focus, whole, as text an input method commits (a tab and a
  // line feed as their keys), and answers true once it was handed over.
  // False, nothing done, when the keys go to no window of this program:
  // another program's, or none. From any thread.
  virtual bool type_into_own_window(std::string_view text) {
    (void)text;
    return false;
  }
};

// Shows and focuses the window labelled as `config` says, or builds it as
// the configuration asks; failures are dropped. On the UI thread only.
inline void show_or_build_window(WindowLayer& windows, const WindowConfig& config) {
  if (auto window = windows.window(config.label)) {
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  (void)windows.create_window(config);
}

}  // namespace velko
