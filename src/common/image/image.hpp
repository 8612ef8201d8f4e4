#pragma once
// Decoded raster images in their own colour type, the codecs that read and
// write them, and the resampling filters the capture and viewer paths use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/pieces.hpp"

namespace velko {

enum class ColorType : std::uint8_t {
  grey8,
  grey_alpha8,
  rgb8,
  rgba8,
  grey16,
  grey_alpha16,
  rgb16,
  rgba16,
  rgb32f,
  rgba32f,
};

std::size_t channel_count(ColorType type);
std::size_t bytes_per_sample(ColorType type);
bool has_alpha(ColorType type);

// Pixels row by row without padding; 16-bit and float samples are in the
// machine's byte order.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType type = ColorType::rgba8;
  std::vector<std::uint8_t> pixels;

  std::size_t pixel_bytes() const { return channel_count(type) * bytes_per_sample(type); }
  std::size_t row_bytes() const { return pixel_bytes() * width; }
};

// Decoded pixel data larger than this is refused before anything is
// allocated, so a tiny file that claims a huge size cannot exhaust memory.
inline constexpr std::uint64_t image_decode_limit_bytes = 512ull * 1024 * 1024;

enum class ImageFormat : std::uint8_t { png, jpeg, gif, webp, tiff, bmp, ico };

// By the file name's extension alone, ignoring ASCII case.
std::optional<ImageFormat> image_format_for(const std::filesystem::path& path);
// By the bytes' signature, for data that comes without a name.
std::optional<ImageFormat> image_format_of_bytes(std::span<const std::uint8_t> bytes);

// How deep decoded samples may be. The viewer and the model need 8 bits:
// 16-bit samples are then reduced while they are decoded, never held at
// their full depth.
enum class DecodeDepth : std::uint8_t { native, eight_bits };

// An image file past this size is refused rather than read.
inline constexpr std::size_t image_file_limit_bytes = std::size_t{256} * 1024 * 1024;

// Reads the file (a regular file only: never a FIFO or a device) and
// decodes it with the decoder its extension names. The error is the
// system's text for a file that cannot be read, else the codec's. Decoded
// pixels count against the call's read budget (common/read_budget.hpp).
std::expected<Image, std::string> decode_image_file(const std::filesystem::path& path,
                                                    DecodeDepth depth = DecodeDepth::native);
std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                               DecodeDepth depth = DecodeDepth::native);

// A picture decoded to be fitted into a `box` x `box` square (see
// fit_into_box), with the file's own size. A JPEG at least twice the fitted
// size on each side is decoded by libjpeg-turbo at 1/2, 1/4 or 1/8 scale,
// the most that still covers the fitted size; any other file is decoded
// whole, as decode_image_file does. Errors, limits and the read budget are
// those of a whole decode.
struct BoxedImage {
  Image image;
  std::uint32_t width = 0;  // the file's own size
  std::uint32_t height = 0;
};
std::expected<BoxedImage, std::string> decode_image_file_for_box(const std::filesystem::path& path, std::uint32_t box,
                                                                 DecodeDepth depth = DecodeDepth::native);

// Conversions; other depths are scaled to 8 bits, alpha is dropped without
// blending or added as opaque.
Image to_rgb8(const Image& image);
Image to_rgba8(const Image& image);
// True when some pixel's alpha, seen at 8 bits, is not 255; stops at the
// first one. Always false for colour types without alpha.
bool has_transparent_pixel(const Image& image);

// Triangle (bilinear) filter whose support widens with the reduction, so a
// large downscale still averages every source pixel.
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height);
// The same, with rows of a large image filtered on helper threads as well.
Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height, const HelperStart& helpers);
// The same filter through float32 (weights as well): the vertical pass
// first, the intermediate never rounded; each sample clamped to its type's
// range and rounded, halves away from zero, only at the end. An image of
// the target size is copied unchanged.
Image resize_triangle_float(const Image& image, std::uint32_t width, std::uint32_t height);
// Area averaging: each target pixel is the mean of the source pixels it
// covers, fractions weighted.
Image resize_area(const Image& image, std::uint32_t width, std::uint32_t height);
// Lanczos3 (sinc windowed by sinc(x/3)), widened with the reduction like the
// triangle; for the file tasks' shrinking, where sharpness matters more than
// speed.
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

// The new size of an image fitted into a `box` x `box` square, keeping the
// aspect ratio (halves rounded away from zero, each side at least 1); the
// size itself when it already fits.
std::pair<std::uint32_t, std::uint32_t> fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);
// The same fit, but a smaller image is enlarged until a side meets the box.
std::pair<std::uint32_t, std::uint32_t> fit_into_box_enlarging(std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t box);

// Baseline JPEG; grey stays grey, colour is written from the RGB samples
// (alpha ignored). 16-bit and float images are reduced to 8 bits first.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Image& image, int quality);
// PNG with the library's default compression, in the image's own colour type
// and depth; float samples cannot be written.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image);
// Lossless WebP of the image as 8-bit RGBA, keeping the colour stored under
// fully transparent pixels.
std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(const Image& image);
// BMP at 8 bits per channel: grey as 8-bit palette indices over a grey ramp,
// RGB as 24-bit, grey with alpha and RGBA as 32-bit with an alpha mask.
// Deeper samples are reduced to 8 bits first.
std::expected<std::vector<std::uint8_t>, std::string> encode_bmp(const Image& image);

}  // namespace velko
