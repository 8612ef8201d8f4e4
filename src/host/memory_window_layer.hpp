#pragma once
// An in-memory window layer: windows and monitors as plain data, every
// request recorded. The headless harness and the tests run on it.

#include <map>
#include <mutex>

#include "host/window_layer.hpp"

namespace velko {

struct MemoryWindowState {
  PhysicalPoint position;
  PhysicalSize size{800, 600};
  double scale = 1.0;
  bool visible = false;
  bool focused = false;
  bool ignore_cursor = false;
  bool content_protected = false;
  std::optional<NativeWindowHandle> handle;
};

class MemoryWindowLayer final : public WindowLayer {
 public:
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<MonitorInfo> monitors() override;
  std::optional<PhysicalPoint> cursor_position() override;
  // Adds the window with the configuration's visibility; the label must be free.
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowConfig& config) override;
  // Windows built through `create_window`, in order.
  std::vector<WindowConfig> created() const;

  void add_window(std::string label, MemoryWindowState state = {});
  void remove_window(std::string_view label);
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_cursor(std::optional<PhysicalPoint> cursor);
  // The window of this program that has the keyboard focus, or none (the
  // keys go to another program): text typed into it is logged as
  // "label type text".
  void set_keyboard_focus(std::optional<std::string> label);
  bool type_into_own_window(std::string_view text) override;
  // Makes every request to this window's given operation fail with `error`
  // ("show", "ignore_cursor", "content_protection", ...).
  void fail_operation(std::string label, std::string operation, std::string error);

  std::optional<MemoryWindowState> state(std::string_view label) const;
  // Requests in order, as "label operation argument".
  std::vector<std::string> log() const;

 private:
  class MemoryWindow;
  friend class MemoryWindow;

  mutable std::mutex mutex_;
  std::map<std::string, MemoryWindowState, std::less<>> windows_;
  std::map<std::string, std::string> failures_;  // "label operation" -> error
  std::vector<MonitorInfo> monitors_{MonitorInfo{"fake-0", {0, 0}, {1920, 1080}, 1.0}};
  std::optional<PhysicalPoint> cursor_{PhysicalPoint{0, 0}};
  std::optional<std::string> keyboard_focus_;
  std::vector<std::string> log_;
  std::vector<WindowConfig> created_;
};

}  // namespace velko
