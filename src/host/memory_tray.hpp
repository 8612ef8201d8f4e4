/*
 * Keeps tray icons in a map by id, each with the options it was created with, and can play a click
 * on a menu item. One mutex guards the map, the default icon and the preset error, which stays in
 * force until fail_with replaces it or clears it with none. Menu handlers run outside that lock.
 */
#pragma once
// The tray of the headless application: it records what is asked of it.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/tray.hpp"

namespace velko {

class MemoryTray final : public Tray {
 public:
  std::expected<void, std::string> create_tray(TrayOptions options) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    if (trays_.contains(options.id)) return std::unexpected("a tray icon `" + options.id + "` already exists");
    // The key is a separate copy because the options, their id included, are moved into the map by
    // the same call.
    std::string id = options.id;
    trays_.emplace(std::move(id), std::move(options));
    return {};
  }
  std::expected<void, std::string> set_tray_icon(std::string_view id, const RgbaImage& icon) override {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return std::unexpected("no tray icon `" + std::string(id) + "`");
    // Checked after the lookup, so an unknown id reports the missing icon even while an error is
    // preset; create_tray checks the preset error first.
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
    failure_ = std::move(error);
  }
  std::optional<TrayOptions> options(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(std::string(id));
    if (it == trays_.end()) return std::nullopt;
    return it->second;
  }
  // What a click on a menu item does: disabled items deliver nothing.
  bool choose(std::string_view id, std::string_view item_id) const {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = trays_.find(std::string(id));
      if (it == trays_.end()) return false;
      bool enabled = false;
      // One enabled item with this id is enough, even if a disabled item shares the id.
      for (const auto& item : it->second.menu) enabled = enabled || (item.id == item_id && item.enabled);
      if (!enabled) return false;
      // Copied so that it can run after the lock is released; a handler may then call this tray,
      // for example set_tray_icon, without deadlock.
      handler = it->second.on_menu_event;
    }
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
