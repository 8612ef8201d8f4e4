#pragma once
// The shared states the application registers at start and the framework
// hands to commands by type.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "app/settings.hpp"

namespace velko {

// Keeps the overlay on its monitor while set.
struct OverlayPinned {
  std::atomic<bool> pinned{false};
};

class Recording;  // a running microphone recording

struct RecorderState {
  std::mutex mutex;
  std::shared_ptr<Recording> recording;  // none while no recording runs
};

// Canonical paths the user dropped or registered.
struct DroppedPaths {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

struct SettingsState {
  explicit SettingsState(Settings initial) : settings(std::move(initial)) {}
  std::mutex mutex;
  Settings settings;
};

}  // namespace velko
