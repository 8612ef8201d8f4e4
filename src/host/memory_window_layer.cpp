/*
 * Plays the window system with a map from label to plain state, so requests change fields instead
 * of a screen. Callers get window objects that hold only a label and go back to the layer's map on
 * every call, under the layer's one mutex. Changes, creations and typed text are appended to a
 * log, while reads leave no trace there. Errors preset through fail_operation are looked up by
 * label and operation before a change or creation takes effect.
 */
#include "host/memory_window_layer.hpp"

#include <fmt/format.h>

namespace velko {

// A handle to a window, not the window itself: it can outlive the map entry, and then its reads
// and changes fail with "window not found". If the label is added again, the same handle works on
// the new state. It keeps a reference to the layer, so the layer must outlive it.
class MemoryWindowLayer::MemoryWindow final : public Window {
 public:
  MemoryWindow(MemoryWindowLayer& layer, std::string label) : layer_(layer), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  std::expected<PhysicalPoint, std::string> outer_position() const override {
    return read<PhysicalPoint>([](const MemoryWindowState& s) { return s.position; });
  }
  // These windows have no frame, so the inner position and size equal the outer ones.
  std::expected<PhysicalPoint, std::string> inner_position() const override { return outer_position(); }
  std::expected<PhysicalSize, std::string> outer_size() const override {
    return read<PhysicalSize>([](const MemoryWindowState& s) { return s.size; });
  }
  std::expected<PhysicalSize, std::string> inner_size() const override { return outer_size(); }
  std::expected<double, std::string> scale_factor() const override {
    return read<double>([](const MemoryWindowState& s) { return s.scale; });
  }
  std::expected<bool, std::string> is_visible() const override {
    return read<bool>([](const MemoryWindowState& s) { return s.visible; });
  }
  Status set_position(PhysicalPoint p) override {
    return change("set_position", fmt::format("{},{}", p.x, p.y), [&](MemoryWindowState& s) { s.position = p; });
  }
  Status set_size(PhysicalSize size) override {
    return change("set_size", fmt::format("{}x{}", size.width, size.height),
                  [&](MemoryWindowState& s) { s.size = size; });
  }
  Status show() override {
    return change("show", "", [](MemoryWindowState& s) { s.visible = true; });
  }
  Status hide() override {
    return change("hide", "", [](MemoryWindowState& s) { s.visible = false; });
  }
  // Sets only this window's flag: other windows keep theirs, and the label given to
  // set_keyboard_focus is not touched.
  Status set_focus() override {
    return change("set_focus", "", [](MemoryWindowState& s) { s.focused = true; });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return change("ignore_cursor", ignore ? "true" : "false", [&](MemoryWindowState& s) { s.ignore_cursor = ignore; });
  }
  Status set_content_protected(bool protect) override {
    return change("content_protection", protect ? "true" : "false",
                  [&](MemoryWindowState& s) { s.content_protected = protect; });
  }
  std::optional<NativeWindowHandle> native_handle() const override {
    std::lock_guard lock(layer_.mutex_);
    auto it = layer_.windows_.find(label_);
    if (it == layer_.windows_.end()) return std::nullopt;
    return it->second.handle;
  }

 private:
  // Runs f on the current state under the layer's lock and returns its result by value, so nothing
  // refers into the map afterwards. Preset failures are not consulted: they affect changes, not
  // reads.
  template <class T, class F>
  std::expected<T, std::string> read(F f) const {
    std::lock_guard lock(layer_.mutex_);
    auto it = layer_.windows_.find(label_);
    if (it == layer_.windows_.end()) return std::unexpected("window not found");
    return f(it->second);
  }
  template <class F>
  Status change(const char* operation, const std::string& argument, F f) {
    std::lock_guard lock(layer_.mutex_);
    // Logged before the failure and existence checks, so refused requests show up too. With label
    // "main", show() gives "main show" and set_position to 10,20 gives "main set_position 10,20";
    // an empty argument leaves no trailing space.
    layer_.log_.push_back(argument.empty() ? fmt::format("{} {}", label_, operation)
                                           : fmt::format("{} {} {}", label_, operation, argument));
    // The key is built exactly as fail_operation builds it, so the operation name must match the
    // one passed to change(), such as "ignore_cursor" for set_ignore_cursor_events. A preset
    // failure wins over a missing window and leaves the state as it was.
    if (auto failure = layer_.failures_.find(label_ + " " + operation); failure != layer_.failures_.end()) {
      return std::unexpected(failure->second);
    }
    auto it = layer_.windows_.find(label_);
    if (it == layer_.windows_.end()) return std::unexpected("window not found");
    f(it->second);
    return {};
  }

  MemoryWindowLayer& layer_;
  std::string label_;
};

std::shared_ptr<Window> MemoryWindowLayer::window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) return nullptr;
  }
  return std::make_shared<MemoryWindow>(*this, std::string(label));
}

std::vector<MonitorInfo> MemoryWindowLayer::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<PhysicalPoint> MemoryWindowLayer::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::expected<std::shared_ptr<Window>, std::string> MemoryWindowLayer::create_window(const WindowConfig& config) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(fmt::format("{} create", config.label));
    // "create" can be made to fail for a label that has no window yet, because failures are kept
    // apart from the windows.
    if (auto failure = failures_.find(config.label + " create"); failure != failures_.end()) {
      return std::unexpected(failure->second);
    }
    if (windows_.find(config.label) != windows_.end()) {
      return std::unexpected(fmt::format("a window labelled `{}` already exists", config.label));
    }
    MemoryWindowState state;
    state.visible = config.visible;
    // A window created hidden starts without focus even if the configuration asks for it.
    // Position, size and scale are not taken from the configuration; they keep the defaults of
    // MemoryWindowState.
    state.focused = config.visible && config.focus;
    state.content_protected = config.content_protected;
    windows_.emplace(config.label, state);
    created_.push_back(config);
  }
  return std::make_shared<MemoryWindow>(*this, config.label);
}

std::vector<WindowConfig> MemoryWindowLayer::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void MemoryWindowLayer::add_window(std::string label, MemoryWindowState state) {
  std::lock_guard lock(mutex_);
  // Replaces the state of an existing label, unlike create_window, which refuses it. Nothing is
  // logged and created() does not list the window.
  windows_.insert_or_assign(std::move(label), state);
}

void MemoryWindowLayer::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void MemoryWindowLayer::set_monitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void MemoryWindowLayer::set_cursor(std::optional<PhysicalPoint> cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}

void MemoryWindowLayer::set_keyboard_focus(std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  keyboard_focus_ = std::move(label);
}

bool MemoryWindowLayer::type_into_own_window(std::string_view text) {
  std::lock_guard lock(mutex_);
  // With no focused label the text is not logged, and false tells the caller that no window here
  // took it. The label is not checked against the window map.
  if (!keyboard_focus_) return false;
  log_.push_back(*keyboard_focus_ + " type " + std::string(text));
  return true;
}

void MemoryWindowLayer::fail_operation(std::string label, std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  // A second call for the same label and operation replaces the error. The entry is not used up by
  // a failing request, so later ones fail as well.
  failures_[label + " " + operation] = std::move(error);
}

std::optional<MemoryWindowState> MemoryWindowLayer::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MemoryWindowLayer::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace velko
