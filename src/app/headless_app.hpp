#pragma once
// The application without windows: the harness and the tests run the core
// on it. The thread that constructs it is the UI thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/app_handle.hpp"
#include "common/memory_window_layer.hpp"

namespace velko {

struct EmittedEvent {
  std::string target;  // "" for every window, else the window label
  std::string name;
  std::optional<std::string> payload;
};

class HeadlessApp final : public AppHandle {
 public:
  explicit HeadlessApp(AppPaths paths = AppPaths::from_environment());

  WindowLayer& windows() override { return window_layer_; }
  const AppPaths& paths() const override { return paths_; }
  GlobalShortcuts& shortcuts() override { return shortcuts_; }
  ManagedStates& states() override { return states_; }
  UiExecutor& ui() override { return loop_; }
  BlockingPool& blocking_pool() override { return pool_; }
  Status emit(std::string_view event, std::optional<std::string> payload) override;
  Status emit_to(std::string_view label, std::string_view event, std::optional<std::string> payload) override;
  void exit(int code) override;
  Tray* tray() override { return &tray_; }

  HeadlessLoop& loop() { return loop_; }
  MemoryWindowLayer& memory_windows() { return window_layer_; }
  MemoryShortcuts& memory_shortcuts() { return shortcuts_; }
  MemoryTray& memory_tray() { return tray_; }
  AppPaths& mutable_paths() { return paths_; }

  // Called for every event as it is emitted, on the emitting thread.
  void on_event(std::function<void(const EmittedEvent&)> sink);
  std::vector<EmittedEvent> events() const;
  std::optional<int> exit_code() const;

 private:
  AppPaths paths_;
  HeadlessLoop loop_;
  MemoryWindowLayer window_layer_;
  MemoryShortcuts shortcuts_;
  MemoryTray tray_;
  ManagedStates states_;
  mutable std::mutex events_mutex_;
  std::vector<EmittedEvent> events_;
  std::function<void(const EmittedEvent&)> sink_;
  std::atomic<int> exit_code_{-1};
  std::atomic<bool> exited_{false};
  BlockingPool pool_;  // last: its threads stop before the rest goes away
};

}  // namespace velko
