/*
 * Turns monitor pixels into base64 JPEGs and works out the numbers that carry a pixel of the sent
 * picture back to overlay units. Both capture paths check the desktop backend, take an image from
 * its capture facility and pass it through `encode_capture`, which may shrink it. A picture pixel
 * times `image_to_overlay` plus the offset gives the overlay position, so the ratio has to come
 * from the sizes before and after encoding. Pinning is separate: it sets the shared flag and fits
 * the overlay window to a monitor.
 */
#include "desktop/screen_capture.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "desktop/monitors.hpp"
#include "host/runtime.hpp"

namespace velko {

Record write_screen_capture(const ScreenCapture& c) {
  Record out = Record::object();
  out["data"] = c.data;
  out["width"] = c.width;
  out["height"] = c.height;
  out["label"] = c.label;
  out["is_cursor_screen"] = c.is_cursor_screen;
  out["monitor_x"] = c.monitor_x;
  out["monitor_y"] = c.monitor_y;
  out["image_to_overlay"] = c.image_to_overlay;
  out["offset_x"] = c.offset_x;
  out["offset_y"] = c.offset_y;
  out["scale"] = c.scale;
  return out;
}

std::expected<EncodedCapture, std::string> encode_capture(const Image& rgba, const HelperStart& helpers) {
  const Image* source = &rgba;
  Image reduced;
  if (rgba.width > capture_max_width) {
    // The product is taken in 64 bits so that it cannot wrap. 1920 x 1080 becomes 1280 x 720,
    // while 5000 x 2 would divide down to height 0 and is held at 1.
    const auto height = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rgba.height) * capture_max_width / rgba.width));
    reduced = resize_triangle(rgba, capture_max_width, height, helpers);
    source = &reduced;
  }
  // The JPEG encoder reads the RGB samples and skips the fourth byte, which
  // is the same as dropping alpha without compositing.
  auto jpeg = encode_jpeg(*source, capture_jpeg_quality);
  if (!jpeg) return std::unexpected(jpeg.error());
  // The size reported is that of the encoded picture, not of the input; callers divide by this
  // width to get their ratio.
  return EncodedCapture{base64_encode(std::span<const std::uint8_t>(*jpeg)), source->width, source->height};
}

namespace {

// The right and bottom edges are excluded, so a cursor at x = 1920 belongs to the monitor starting
// there, not to the one ending there. The 64-bit edges keep the sums from overflowing.
bool holds(std::int64_t left, std::int64_t top, std::uint32_t width, std::uint32_t height, PhysicalPoint p) {
  return left <= p.x && p.x < left + width && top <= p.y && p.y < top + height;
}

// The threads of the application's blocking pool.
HelperStart pool_helpers(AppHandle& app) {
  // The task runner holds a reference to the pool, so it must not outlive the application's pool.
  return [&pool = app.blocking_pool()](std::function<void()> task) { pool.submit(std::move(task)); };
}

// Half away from zero, then to unsigned 32 bits: NaN and negatives give 0,
// the top saturates.
std::uint32_t saturate(double value) {
  const double rounded = std::round(value);
  // Written as a negated comparison because NaN fails every comparison and so lands here too,
  // before the cast that could not represent it.
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

// One failing monitor ends the whole call with its error, so the caller gets either every listed
// monitor or none.
std::expected<std::vector<ScreenCapture>, std::string> capture_screens(AppHandle& app, const DesktopChoice& backend) {
  const auto cursor = app.windows().cursor_position();
  if (!cursor) return std::unexpected(std::string("cannot read the cursor position"));
  if (!backend) return std::unexpected(backend.error());
  CaptureFacility& facility = *(*backend)->capture;
  auto monitors = facility.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  const auto [dx, dy] = overlay_offset(app);
  std::vector<ScreenCapture> out;
  std::size_t counter = 0;
  for (const auto& monitor : *monitors) {
    auto image = facility.capture(monitor);
    if (!image) return std::unexpected(image.error());
    const bool on_cursor = holds(monitor.origin.x, monitor.origin.y, image->width, image->height, *cursor);
    auto encoded = encode_capture(*image, pool_helpers(app));
    if (!encoded) return std::unexpected(encoded.error());
    const double s = monitor.scale ? static_cast<double>(*monitor.scale) : 1.0;
    ++counter;
    ScreenCapture capture;
    capture.data = std::move(encoded->data);
    capture.width = encoded->width;
    capture.height = encoded->height;
    capture.label = on_cursor ? fmt::format("pantalla {} (foco principal, donde está el cursor)", counter)
                              : fmt::format("pantalla {}", counter);
    capture.is_cursor_screen = on_cursor;
    capture.monitor_x = monitor.origin.x;
    capture.monitor_y = monitor.origin.y;
    // Undoes the shrinking, then the monitor's scale: a 3840-wide capture sent at 1280 with scale
    // 1.5 gives 3840 / 1280 / 1.5 = 2 overlay units per picture pixel.
    capture.image_to_overlay = static_cast<double>(image->width) / encoded->width / s;
    capture.offset_x = -dx;
    capture.offset_y = -dy;
    capture.scale = s;
    out.push_back(std::move(capture));
  }
  return out;
}

std::expected<ScreenCapture, std::string> capture_region(AppHandle& app, const DesktopChoice& backend, double x,
                                                         double y, double width, double height) {
  auto overlay = app.windows().window("overlay");
  if (!overlay) return std::unexpected(std::string("Falta el overlay"));
  auto outer = overlay->outer_position();
  if (!outer) return std::unexpected(outer.error());
  auto scale = overlay->scale_factor();
  if (!scale) return std::unexpected(scale.error());
  const double b = *scale;
  if (!backend) return std::unexpected(backend.error());
  CaptureFacility& facility = *(*backend)->capture;
  // One pixel inside the overlay's corner, added in 64 bits and capped so that a corner at
  // INT32_MAX does not overflow.
  const auto probe =
      PhysicalPoint{static_cast<std::int32_t>(std::min<std::int64_t>(outer->x + std::int64_t{1}, INT32_MAX)),
                    static_cast<std::int32_t>(std::min<std::int64_t>(outer->y + std::int64_t{1}, INT32_MAX))};
  auto monitor = facility.monitor_at(probe);
  if (!monitor) return std::unexpected(monitor.error());
  auto image = facility.capture(*monitor);
  if (!image) return std::unexpected(image.error());
  // Must come before the clamping below: with a zero size, `w - 1` would wrap around.
  if (image->width == 0 || image->height == 0) return std::unexpected(std::string("the monitor capture is empty"));
  const auto [dx, dy] = overlay_offset(app);
  const std::uint32_t w = image->width, h = image->height;
  const std::uint32_t x0 = std::min(saturate((x + dx) * b), w - 1);
  const std::uint32_t y0 = std::min(saturate((y + dy) * b), h - 1);
  // `x0` is at most `w - 1`, so the upper bound is at least 1 and the clamp is valid. With w =
  // 1920 and x0 = 1900, a request for 100 pixels is cut to 20; a zero width still yields one
  // pixel.
  const std::uint32_t cw = std::clamp<std::uint32_t>(saturate(width * b), 1, w - x0);
  const std::uint32_t ch = std::clamp<std::uint32_t>(saturate(height * b), 1, h - y0);
  Image cut{cw, ch, ColorType::rgba8, std::vector<std::uint8_t>(std::size_t{cw} * ch * 4)};
  for (std::uint32_t row = 0; row < ch; ++row) {
    // Rows are taken as tightly packed, four bytes per pixel; the `size_t` arithmetic keeps the
    // byte offset out of 32 bits.
    const auto* from = image->pixels.data() + ((std::size_t{y0} + row) * w + x0) * 4;
    std::copy(from, from + std::size_t{cw} * 4, cut.pixels.data() + std::size_t{row} * cw * 4);
  }
  auto encoded = encode_capture(cut, pool_helpers(app));
  if (!encoded) return std::unexpected(encoded.error());
  ScreenCapture capture;
  capture.data = std::move(encoded->data);
  capture.width = encoded->width;
  capture.height = encoded->height;
  capture.label = "zona que la persona seleccionó (pregunta sobre esto)";
  capture.is_cursor_screen = true;
  capture.monitor_x = outer->x;
  capture.monitor_y = outer->y;
  capture.image_to_overlay = static_cast<double>(cw) / encoded->width / b;
  // Computed from the rounded and clamped `x0`, not from the requested `x`, so the offset matches
  // the pixels really cut. With b = 1.5 and dx = 0, x = 10.2 gives x0 = 15 and an offset of 10.
  capture.offset_x = x0 / b - dx;
  capture.offset_y = y0 / b - dy;
  capture.scale = b;
  return capture;
}

Status pin_overlay(AppHandle& app, OverlayPinned& pinned, std::int32_t monitor_x, std::int32_t monitor_y) {
  // The lookup point lies one pixel inside the given corner. When no monitor is found there, the
  // call returns before the pinned flag is touched.
  auto monitor = monitor_at_point(app, static_cast<double>(monitor_x) + 1, static_cast<double>(monitor_y) + 1);
  if (!monitor) return std::unexpected(std::string("Monitor no encontrado"));
  pinned.pinned.store(true, std::memory_order_relaxed);
  auto overlay = app.windows().window("overlay");
  if (!overlay) return std::unexpected(std::string("Falta el overlay"));
  (void)overlay->set_position({monitor->x, monitor->y});
  (void)overlay->set_size({monitor->width, monitor->height});
  return {};
}

}  // namespace velko
