/*
 * Runs each image task as one chain: decode the input by its extension, change the pixels in
 * memory, then encode and write a new file beside the input. The overloads taking a path only open
 * it and pass on to those taking a `TaskInput`, where the work is done. Failures travel up as
 * texts, and nothing is written until encoding has succeeded.
 */
#include "files/image_tasks.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/text.hpp"
#include "files/file_task.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Written so that NaN, which fails every comparison, becomes 0 as negatives do; the callers' casts
// to unsigned depend on a result in 0..1. So 1.7 gives 1 and -0.2 gives 0.
double clamp_fraction(double value) { return value > 0.0 ? std::min(value, 1.0) : 0.0; }

// Copies the box row by row. The caller must keep `left + width` and `top + height` within the
// image, as nothing is checked here. At 3 bytes per pixel, a `left` of 10 skips 30 bytes of each
// source row.
Image crop(const Image& image, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  Image out{width, height, image.type, {}};
  out.pixels.resize(out.row_bytes() * height);
  if (out.pixels.empty()) return out;  // a box past the edge
  const std::size_t offset = std::size_t{left} * image.pixel_bytes();
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(out.pixels.data() + std::size_t{y} * out.row_bytes(),
                image.pixels.data() + std::size_t{top + y} * image.row_bytes() + offset, out.row_bytes());
  }
  return out;
}

}  // namespace

// For example, a `max` of 2500.7 becomes 2500 and one of -5 becomes 0, while a `calidad` of 200
// becomes 95. Limiting comes before the casts because a double outside the target type's range has
// no defined conversion.
ShrinkOptions read_shrink_options(const Json& options) {
  const double max = std::min(std::max(number_option(options, "max", 1920), 0.0), 4294967295.0);
  const double quality = std::min(std::max(number_option(options, "calidad", 80), 30.0), 95.0);
  return {static_cast<std::uint32_t>(max), static_cast<std::uint8_t>(quality)};
}

std::string read_convert_format(const Json& options) {
  return to_lower_unicode(text_option(options, "formato", "png"));
}

std::expected<Image, std::string> decode_task_image(const TaskInput& input) {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(input.path.native()), why));
  };
  // Decoded by the extension's decoder, from the bytes of the file held.
  const auto format = image_format_for(input.path);
  // The format is settled from the name before any byte is read, so an unsupported file is refused
  // without loading it.
  if (!format) {
    const std::string extension = input.path.extension().string();
    if (extension.empty()) return fail("the image format could not be determined");
    return fail(fmt::format("the image format {} is not supported", extension.substr(1)));
  }
  auto bytes = read_task_input(input, image_file_limit_bytes);
  if (!bytes) return fail(bytes.error());
  auto image = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), *format);
  if (!image) return fail(image.error());
  return image;
}

std::expected<fs::path, std::string> task_img_shrink(const TaskInput& input, std::uint32_t max, std::uint8_t quality) {
  auto image = decode_task_image(input);
  if (!image) return std::unexpected(std::move(image.error()));
  const auto [width, height] = fit_into_box(image->width, image->height, max);
  // An image that already fits skips the resampling, but is still encoded again as JPEG below.
  if (width != image->width || height != image->height) *image = resize_lanczos3(*image, width, height);
  return save_image_as(*image, parent_or_current(input.path),
                       fmt::format("{} (liviana)", file_stem_or_default(input.path)), "jpg", quality);
}

// `format` is only judged in `save_image_as`, after the decoding, so an unreadable input is
// reported before an unknown format. The 90 matters to JPEG alone.
std::expected<fs::path, std::string> task_img_convert(const TaskInput& input, std::string_view format) {
  auto image = decode_task_image(input);
  if (!image) return std::unexpected(std::move(image.error()));
  return save_image_as(*image, parent_or_current(input.path), file_stem_or_default(input.path), format, 90);
}

std::expected<fs::path, std::string> task_img_crop(const TaskInput& input, double x, double y, double width_fraction,
                                                   double height_fraction) {
  auto image = decode_task_image(input);
  if (!image) return std::unexpected(std::move(image.error()));
  const std::uint32_t w = image->width, h = image->height;
  // The fraction is at most 1, so `left` never exceeds `w` and the unsigned `w - left` below
  // cannot wrap; the same holds for `top` and `h`.
  const auto left = static_cast<std::uint32_t>(clamp_fraction(x) * w);
  const auto top = static_cast<std::uint32_t>(clamp_fraction(y) * h);
  // With `w` 1000, x 0.75 and a width of 0.5, `left` is 750 and the 500 pixels asked for are cut
  // to 250. A width of 0 inside the image is raised to one pixel. At x 1 nothing remains: the 1
  // set here is cut back to 0 in the call to `crop`, and the empty image goes on to the encoder.
  const auto box_width =
      std::max<std::uint32_t>(std::min(static_cast<std::uint32_t>(clamp_fraction(width_fraction) * w), w - left), 1);
  const auto box_height =
      std::max<std::uint32_t>(std::min(static_cast<std::uint32_t>(clamp_fraction(height_fraction) * h), h - top), 1);
  // A box at the right or bottom edge keeps only what lies inside: nothing.
  const Image cropped = crop(*image, left, top, std::min(box_width, w - left), std::min(box_height, h - top));
  // The crop holds its own pixels, so the full image is freed before the encoder needs memory.
  image = Image{};
  std::string ext = lowercase_extension(input.path);
  // Other inputs, gif among them, come out as JPEG, the only format here that uses the 92.
  if (ext != "png" && ext != "bmp" && ext != "webp") ext = "jpg";
  return save_image_as(cropped, parent_or_current(input.path),
                       fmt::format("{} (recortada)", file_stem_or_default(input.path)), ext, 92);
}

// The defaults select the whole image, so missing options give a full copy rather than an error.
std::expected<fs::path, std::string> img_crop_with_options(const TaskInput& input, const Json& options) {
  return task_img_crop(input, number_option(options, "x", 0), number_option(options, "y", 0),
                       number_option(options, "ancho", 1), number_option(options, "alto", 1));
}

std::expected<fs::path, std::string> task_img_shrink(const fs::path& path, std::uint32_t max, std::uint8_t quality) {
  return task_img_shrink(open_unguarded_input(path), max, quality);
}

std::expected<fs::path, std::string> task_img_convert(const fs::path& path, std::string_view format) {
  return task_img_convert(open_unguarded_input(path), format);
}

std::expected<fs::path, std::string> task_img_crop(const fs::path& path, double x, double y, double width_fraction,
                                                   double height_fraction) {
  return task_img_crop(open_unguarded_input(path), x, y, width_fraction, height_fraction);
}

std::expected<fs::path, std::string> img_crop_with_options(const fs::path& path, const Json& options) {
  return img_crop_with_options(open_unguarded_input(path), options);
}

// `ext` is compared exactly, so it must arrive in lower case. It also names the file: "jpeg" is
// encoded like "jpg" but keeps its own extension.
std::expected<fs::path, std::string> save_image_as(const Image& image, const fs::path& folder, std::string_view stem,
                                                   std::string_view ext, std::uint8_t quality) {
  std::expected<std::vector<std::uint8_t>, std::string> encoded;
  if (ext == "jpg" || ext == "jpeg") {
    // Grey too goes out as three components, like every other JPEG here.
    encoded = image.type == ColorType::rgb8 ? encode_jpeg(image, quality) : encode_jpeg(to_rgb8(image), quality);
  } else if (ext == "png") {
    encoded = encode_png(image);
  } else if (ext == "webp") {
    // Lossless, so `quality` plays no part.
    encoded = encode_webp_lossless(image);
  } else if (ext == "bmp") {
    encoded = encode_bmp(image);
  } else {
    return std::unexpected(fmt::format("No sé guardar imágenes en {}", ext));
  }
  if (!encoded) return std::unexpected(image_error_text(std::move(encoded.error())));
  return write_output_file(folder, stem, ext,
                           std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
}

// Passes the text through unchanged. Only encoder errors come this way; decoding errors get the
// input's path added in `decode_task_image`.
std::string image_error_text(std::string codec_error) { return codec_error; }

}  // namespace velko
