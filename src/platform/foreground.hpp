#pragma once
// The program in front: the foreground window, its process and that
// process's executable, as the active-program inspector reads them, and what
// the inspector remembers of the last other program it saw.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velko {

// A top-level window as the facility names it (an HWND, an X window id).
using WindowId = std::uint64_t;

// A product version from an executable's version resource.
struct ProductVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;
  bool operator==(const ProductVersion&) const = default;
};

class ForegroundFacility {
 public:
  virtual ~ForegroundFacility() = default;
  // The window in front; none when there is none.
  virtual std::optional<WindowId> foreground_window() = 0;
  // The window the display server sends key events to, which is not always
  // the one in front; none when there is none or it cannot be told.
  virtual std::optional<WindowId> keyboard_focus_window() { return std::nullopt; }
  // The process that owns the window; none when it cannot be told.
  virtual std::optional<std::uint32_t> window_pid(WindowId window) = 0;
  // The window's title as this system reads it (UTF-8); empty when it has none.
  virtual std::string window_title(WindowId window) = 0;
  // The full path of the process's executable (UTF-8, ill-formed text
  // replaced); none when the process cannot be opened or its path read.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;
  // The product version of the executable at `path`; none when it has none.
  virtual std::optional<ProductVersion> product_version(const std::string& path) = 0;
  virtual std::uint32_t own_pid() = 0;
  // Whether `exe`, a lower-cased executable file name as the inspector
  // answers it, is one of the programs `windows_names` names the way the
  // Windows tables do ("chrome.exe").
  virtual bool is_program(std::string_view exe, std::span<const std::string_view> windows_names) = 0;
};

// The program in front: its executable's file name (lower-cased), its
// product version ("major.minor.build" or empty) and the window's title.
struct ActiveApp {
  std::string exe;
  std::string version;
  std::string title;
  bool operator==(const ActiveApp&) const = default;
};

// A value behind its own mutex, only ever replaced whole.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// What the inspector remembers of the last program in front that was not
// this one. Kept with the desktop backend, so each backend starts empty.
// The two are never held together: a reader may see the window of one
// inspection with the snapshot of another.
struct ActiveAppMemory {
  Guarded<std::optional<ActiveApp>> ACTIVE_APP_CACHE;
  Guarded<std::optional<WindowId>> LAST_FOREGROUND_WINDOW;
};

}  // namespace velko
