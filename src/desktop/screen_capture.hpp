#pragma once
// Captures of every monitor or of a region of the overlay, encoded as JPEG
// for the model, with the numbers that map image pixels onto the overlay
// and the physical desktop; and pinning the overlay onto a monitor.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/overlay_pinned.hpp"
#include "common/image/image.hpp"
#include "common/json.hpp"
#include "host/app_handle.hpp"
#include "platform/desktop_backend.hpp"

namespace velko {

struct EncodedCapture {
  std::string data;  // base64 of the JPEG
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ScreenCapture {
  std::string data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string label;
  bool is_cursor_screen = false;
  std::int32_t monitor_x = 0;
  std::int32_t monitor_y = 0;
  double image_to_overlay = 1.0;
  double offset_x = 0.0;
  double offset_y = 0.0;
  double scale = 1.0;
};

Record write_screen_capture(const ScreenCapture& capture);
inline Record to_json_record(const ScreenCapture& capture) { return write_screen_capture(capture); }

inline constexpr std::uint32_t capture_max_width = 1280;
inline constexpr int capture_jpeg_quality = 70;

// At most 1280 wide (triangle filter), alpha dropped, JPEG quality 70. The
// helpers, when given, share the filtering of a large capture.
std::expected<EncodedCapture, std::string> encode_capture(const Image& rgba, const HelperStart& helpers = {});

std::expected<std::vector<ScreenCapture>, std::string> capture_screens(AppHandle& app, const DesktopChoice& backend);
// The region in overlay logical units.
std::expected<ScreenCapture, std::string> capture_region(AppHandle& app, const DesktopChoice& backend, double x,
                                                         double y, double width, double height);
Status pin_overlay(AppHandle& app, OverlayPinned& pinned, std::int32_t monitor_x, std::int32_t monitor_y);

}  // namespace velko
