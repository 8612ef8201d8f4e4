#pragma once
// The notification-area icon as the core sees it. The desktop framework
// implements it; MemoryTray records it for the tests and the harness.

#include <cstdint>
#include <expected>
#include <functional>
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

}  // namespace velko
