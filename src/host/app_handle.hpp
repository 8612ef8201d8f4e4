#pragma once
// The application as the core sees it: windows, paths, services, events and
// the managed states. The desktop framework implements it on Qt; the headless
// harness and the tests implement it in memory. Thread-safe.

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "host/runtime.hpp"
#include "host/tray.hpp"
#include "host/window_layer.hpp"
#include "platform/app_paths.hpp"
#include "platform/global_shortcuts.hpp"

namespace velko {

struct Platform;

// Shared states registered once at start and handed to commands by type.
class ManagedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual WindowLayer& windows() = 0;
  virtual const AppPaths& paths() const = 0;
  // The operating-system services chosen at start.
  virtual Platform& platform() = 0;
  virtual GlobalShortcuts& shortcuts() = 0;
  virtual ManagedStates& states() = 0;
  virtual UiExecutor& ui() = 0;
  virtual BlockingPool& blocking_pool() = 0;

  // Events: `payload` is compact JSON text, or none for an event without one.
  virtual Status emit(std::string_view event, std::optional<std::string> payload = std::nullopt) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event,
                         std::optional<std::string> payload = std::nullopt) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // The notification-area service; none where the application has no tray.
  virtual Tray* tray() { return nullptr; }
};

}  // namespace velko
