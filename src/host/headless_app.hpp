#pragma once
// The application without windows: the harness and the tests run the core
// on it. The thread that constructs it is the UI thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "host/memory_tray.hpp"
#include "host/memory_window_layer.hpp"
#include "platform/platform.hpp"
#include "platform/sim/platform_sim.hpp"
#include "platform/sim/shortcuts_sim.hpp"

namespace velko {

struct EmittedEvent {
  std::string target;  // "" for every window, else the window label
  std::string name;
  std::optional<std::string> payload;
};

class HeadlessApp final : public AppHandle {
 public:
  // Global shortcuts stay in memory whatever the platform: the harness must
  // never grab keys of the user's desktop.
  explicit HeadlessApp(AppPaths paths = {}, Platform platform = simulated_platform());

  WindowLayer& windows() override { return window_layer_; }
  const AppPaths& paths() const override { return paths_; }
  Platform& platform() override { return platform_; }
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
  Platform platform_;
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
