/*
 * Defines an abstract interface for creating a notification-area icon with a menu and changing its
 * picture, and an in-memory implementation that keeps the options of each created icon in a map
 * keyed by id. Tests can use the extra MemoryTray methods to preset a default icon or a failure,
 * read back what was stored and simulate a menu click. One mutex guards all of MemoryTray's state.
 */
#pragma once
// The notification-area icon as the core sees it. The desktop framework
// implements it; MemoryTray records it for the tests and the harness.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit RGBA, row after row
  bool operator==(const RgbaImage&) const = default;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayOptions {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_event;  // on the UI thread
};

class Tray {
 public:
  virtual ~Tray() = default;
  // UI thread only.
  virtual std::expected<void, std::string> create_tray(TrayOptions options) = 0;
  virtual std::expected<void, std::string> set_tray_icon(std::string_view id, const RgbaImage& icon) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  // The application's own icon, none when it has none.
  virtual std::optional<RgbaImage> default_window_icon() const = 0;
};

class MemoryTray final : public Tray {
 public:
  std::expected<void, std::string> create_tray(TrayOptions options) override {
    std::lock_guard lock(mutex_);
    // A preset failure wins over the duplicate check, and nothing is stored in either case.
    if (failure_) return std::unexpected(*failure_);
    if (trays_.contains(options.id)) return std::unexpected("a tray icon `" + options.id + "` already exists");
    // The key is copied first because the next line moves `options`, id included, into the map.
    std::string id = options.id;
    trays_.emplace(std::move(id), std::move(options));
    return {};
  }
  std::expected<void, std::string> set_tray_icon(std::string_view id, const RgbaImage& icon) override {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(std::string(id));
    // An unknown id is reported even while a failure is preset, the reverse of the order in
    // create_tray.
    if (it == trays_.end()) return std::unexpected("no tray icon `" + std::string(id) + "`");
    if (failure_) return std::unexpected(*failure_);
    it->second.icon = icon;
    return {};
  }
  bool has_tray(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    return trays_.contains(std::string(id));
  }
  std::optional<RgbaImage> default_window_icon() const override {
    std::lock_guard lock(mutex_);
    return default_icon_;
  }

  void set_default_icon(std::optional<RgbaImage> icon) {
    std::lock_guard lock(mutex_);
    default_icon_ = std::move(icon);
  }
  // Makes building and icon changes fail with `error`.
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // Passing nullopt ends the failure; icons created earlier stay in the map throughout.
    failure_ = std::move(error);
  }
  std::optional<TrayOptions> options(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return std::nullopt;
    // Returns a copy, so a later set_tray_icon does not show in it.
    return it->second;
  }
  // What a click on a menu item does: disabled items deliver nothing.
  bool choose(std::string_view id, std::string_view item_id) const {
    // The handler is copied out and called after the lock is released. The mutex is not recursive,
    // so a handler that calls back into this tray would otherwise deadlock.
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = trays_.find(std::string(id));
      if (it == trays_.end()) return false;
      bool enabled = false;
      // With duplicate ids, one enabled item is enough for the click to count.
      for (const auto& item : it->second.menu) enabled = enabled || (item.id == item_id && item.enabled);
      if (!enabled) return false;
      handler = it->second.on_menu_event;
    }
    // An icon without a handler still reports true: the click was accepted, there was just nobody
    // to tell.
    if (handler) handler(std::string(item_id));
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TrayOptions> trays_;
  std::optional<RgbaImage> default_icon_;
  std::optional<std::string> failure_;
};

}  // namespace velko
