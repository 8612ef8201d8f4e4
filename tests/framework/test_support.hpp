#pragma once
// Shared by the framework's Qt tests: the environment a headless web engine
// needs and a temporary home for the program's folders.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velko::testing_support {

inline void prepare_headless_environment() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The engine's sandbox refuses to start as root; CI runs as root.
  if (::getuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

struct TemporaryHome {
  std::filesystem::path root;
  explicit TemporaryHome(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// Ends a run that stalls, so a fault fails the test instead of hanging it:
// the action set with `arm` runs when `limit` passes before `finish`. The
// thread is joined, so it never outlives what it points at.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, limit, [&] { return finished_; }) && action_) action_();
        }) {}
  ~Watchdog() {
    finish();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void arm(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      action_ = nullptr;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::function<void()> action_;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace velko::testing_support
