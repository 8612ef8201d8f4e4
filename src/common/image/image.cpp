/*
 * Turns image bytes or files into pixel buffers and offers the conversions and size sums that go
 * with them. A file's extension picks the format, the whole file is read, and `decode_image` hands
 * its bytes to the decoder for that format. Decoders call `check_decode_size` before `make_image`,
 * since the first enforces the limits and the second just allocates. The 8-bit conversions share
 * one sample reader, and the box functions share one scaling rule.
 */
#include "common/image/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/image/codecs.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"

namespace velko {

std::size_t channel_count(ColorType type) {
  switch (type) {
    case ColorType::grey8:
    case ColorType::grey16:
      return 1;
    case ColorType::grey_alpha8:
    case ColorType::grey_alpha16:
      return 2;
    case ColorType::rgb8:
    case ColorType::rgb16:
    case ColorType::rgb32f:
      return 3;
    case ColorType::rgba8:
    case ColorType::rgba16:
    case ColorType::rgba32f:
      return 4;
  }
  return 4;
}

std::size_t bytes_per_sample(ColorType type) {
  switch (type) {
    case ColorType::grey8:
    case ColorType::grey_alpha8:
    case ColorType::rgb8:
    case ColorType::rgba8:
      return 1;
    case ColorType::grey16:
    case ColorType::grey_alpha16:
    case ColorType::rgb16:
    case ColorType::rgba16:
      return 2;
    case ColorType::rgb32f:
    case ColorType::rgba32f:
      return 4;
  }
  return 1;
}

// Rests on the counts above: an even number of channels means grey or RGB with alpha added.
bool has_alpha(ColorType type) {
  const auto channels = channel_count(type);
  return channels == 2 || channels == 4;
}

// Goes by the name alone, in any letter case; the content is not looked at.
// `image_format_of_bytes` is the counterpart that looks at the content.
std::optional<ImageFormat> image_format_for(const std::filesystem::path& path) {
  const auto extension = ascii_lower(path.extension().string());
  if (extension == ".jpg" || extension == ".jpeg" || extension == ".jfif") return ImageFormat::jpeg;
  if (extension == ".png" || extension == ".apng") return ImageFormat::png;
  if (extension == ".gif") return ImageFormat::gif;
  if (extension == ".webp") return ImageFormat::webp;
  if (extension == ".tif" || extension == ".tiff") return ImageFormat::tiff;
  if (extension == ".bmp") return ImageFormat::bmp;
  if (extension == ".ico") return ImageFormat::ico;
  return std::nullopt;
}

std::optional<ImageFormat> image_format_of_bytes(std::span<const std::uint8_t> bytes) {
  const auto starts = [&](std::string_view signature, std::size_t at = 0) {
    if (bytes.size() < at + signature.size()) return false;
    // The cast matters where `char` is signed: 0x89 would be -119 there and never equal the byte
    // 137.
    return std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageFormat::png;
  if (starts("\xff\xd8\xff"sv)) return ImageFormat::jpeg;
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return ImageFormat::gif;
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return ImageFormat::webp;
  // The `sv` suffix keeps the length of the literal. As a plain C string this signature would end
  // at its zero byte, and the icon signature below would be empty and match everything.
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return ImageFormat::tiff;
  if (starts("BM"sv)) return ImageFormat::bmp;
  if (starts("\0\0\1\0"sv)) return ImageFormat::ico;
  return std::nullopt;
}

// `depth` is passed on for PNG and applied afterwards for ICO. The other decoders are called
// without it, so their result can have more than 8 bits for a sample whatever was asked.
std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                               DecodeDepth depth) {
  using namespace image_detail;
  switch (format) {
    case ImageFormat::png:
      return decode_png(bytes, depth);
    case ImageFormat::jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::gif:
      return decode_gif(bytes);
    case ImageFormat::webp:
      return decode_webp(bytes);
    case ImageFormat::tiff:
      return decode_tiff(bytes);
    case ImageFormat::bmp:
      return decode_bmp(bytes);
    case ImageFormat::ico: {
      // An icon's embedded PNG is small: reduced once it is decoded.
      auto icon = decode_ico(bytes);
      if (icon && depth == DecodeDepth::eight_bits && bytes_per_sample(icon->type) != 1) {
        return has_alpha(icon->type) ? to_rgba8(*icon) : to_rgb8(*icon);
      }
      return icon;
    }
  }
  return std::unexpected(std::string("unsupported image format"));
}

namespace {

// Owns the file's bytes, so the view from `data()` lasts only as long as this object stays in
// place.
struct ImageFile {
  ImageFormat format;
  std::string bytes;
  std::span<const std::uint8_t> data() const {
    return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
};

// The format is settled from the name first, so a file of an unsupported kind is refused without
// being read.
std::expected<ImageFile, std::string> read_image_file(const std::filesystem::path& path) {
  const auto format = image_format_for(path);
  if (!format) {
    const auto extension = path.extension().string();
    if (extension.empty()) return std::unexpected(std::string("the image format could not be determined"));
    // The extension starts with a dot, which `substr(1)` drops from the message.
    return std::unexpected(fmt::format("the image format {} is not supported", extension.substr(1)));
  }
  auto bytes = read_whole_file(path, image_file_limit_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  return ImageFile{*format, std::move(*bytes)};
}

}  // namespace

std::expected<Image, std::string> decode_image_file(const std::filesystem::path& path, DecodeDepth depth) {
  auto file = read_image_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return decode_image(file->data(), file->format, depth);
}

std::expected<BoxedImage, std::string> decode_image_file_for_box(const std::filesystem::path& path, std::uint32_t box,
                                                                 DecodeDepth depth) {
  auto file = read_image_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Just the JPEG decoder is given the box. Other formats are decoded in full, and the caller gets
  // their size unchanged.
  if (file->format == ImageFormat::jpeg) return image_detail::decode_jpeg_for_box(file->data(), box);
  auto image = decode_image(file->data(), file->format, depth);
  if (!image) return std::unexpected(std::move(image.error()));
  // Copied before the move, so that the sides are not read from an image that has been moved from.
  const std::uint32_t width = image->width, height = image->height;
  return BoxedImage{std::move(*image), width, height};
}

namespace image_detail {

// Neither `channels` nor `bytes_per_sample` may be 0, as their product is a divisor. At 4 bytes a
// pixel, 512 MiB is 134217728 pixels: 16384x8192 just fits, and one more row is refused.
std::expected<void, std::string> check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                                                   std::uint64_t bytes_per_sample) {
  if (width == 0 || height == 0) return std::unexpected(fmt::format("the image has no pixels ({}x{})", width, height));
  // Each factor is below 2^32, so the first product cannot overflow; the
  // second is checked by division.
  const std::uint64_t pixels = width * height;
  const std::uint64_t per_pixel = channels * bytes_per_sample;
  if (pixels > image_decode_limit_bytes / per_pixel) {
    return std::unexpected(
        fmt::format("the image ({}x{}) is larger than the decoding limit of 512 MiB", width, height));
  }
  // Comes last, so that a refused size costs no budget. Each successful call charges again, so it
  // should be made once for each buffer.
  if (!charge_read_budget(pixels * per_pixel)) return std::unexpected(std::string(kReadBudgetText));
  return {};
}

// The buffer is filled with zeros, and `decode_gif` relies on this for its transparent canvas. The
// size is not checked here.
Image make_image(std::uint32_t width, std::uint32_t height, ColorType type) {
  Image image{width, height, type, {}};
  image.pixels.resize(image.row_bytes() * height);
  return image;
}

}  // namespace image_detail

namespace {

// One sample of any depth, as 8 bits.
inline std::uint8_t sample8(const std::uint8_t* data, std::size_t index, std::size_t sample_bytes) {
  if (sample_bytes == 1) return data[index];
  if (sample_bytes == 2) {
    std::uint16_t v;
    std::memcpy(&v, data + index * 2, 2);
    // Rounds to the nearest value: 32768 gives (8355840 + 32767) / 65535 = 128. The largest sum,
    // 16744192, fits 32 bits.
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255u + 32767u) / 65535u);
  }
  float f;
  std::memcpy(&f, data + index * 4, 4);
  // Written as a negation so that NaN, for which every comparison is false, also gives 0. With the
  // next line it keeps `lround` to values between 0 and 1.
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(f * 255.0f));
}

// Brings an image to 8-bit RGB or RGBA; `out_channels` must be 3 or 4. Alpha is dropped for RGB,
// not blended with a background, and becomes 255 where the source has none.
Image convert8(const Image& image, std::size_t out_channels) {
  const ColorType out_type = out_channels == 3 ? ColorType::rgb8 : ColorType::rgba8;
  Image out = image_detail::make_image(image.width, image.height, out_type);
  const std::size_t in_channels = channel_count(image.type);
  const std::size_t sample_bytes = bytes_per_sample(image.type);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* o = out.pixels.data();
  // A shortcut for dropping the alpha of 8-bit images, with the same result as the general loop.
  if (sample_bytes == 1 && in_channels == 4 && out_channels == 3) {
    for (std::size_t i = 0; i < count; ++i) {
      o[i * 3] = in[i * 4];
      o[i * 3 + 1] = in[i * 4 + 1];
      o[i * 3 + 2] = in[i * 4 + 2];
    }
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t base = i * in_channels;
    std::uint8_t r, g, b, a = 255;
    if (in_channels <= 2) {
      // Grey is repeated into the three colours; `encode_bmp` depends on this when it takes one of
      // them back.
      r = g = b = sample8(in, base, sample_bytes);
      if (in_channels == 2) a = sample8(in, base + 1, sample_bytes);
    } else {
      r = sample8(in, base, sample_bytes);
      g = sample8(in, base + 1, sample_bytes);
      b = sample8(in, base + 2, sample_bytes);
      if (in_channels == 4) a = sample8(in, base + 3, sample_bytes);
    }
    o[i * out_channels] = r;
    o[i * out_channels + 1] = g;
    o[i * out_channels + 2] = b;
    if (out_channels == 4) o[i * 4 + 3] = a;
  }
  return out;
}

}  // namespace

Image to_rgb8(const Image& image) {
  if (image.type == ColorType::rgb8) return image;
  return convert8(image, 3);
}

Image to_rgba8(const Image& image) {
  if (image.type == ColorType::rgba8) return image;
  return convert8(image, 4);
}

// Stops at the first pixel that is not opaque. Alpha is compared after reduction to 8 bits, so a
// 16-bit alpha of 65534 rounds to 255 and counts as opaque.
bool has_transparent_pixel(const Image& image) {
  if (!has_alpha(image.type)) return false;
  const std::size_t channels = channel_count(image.type);
  const std::size_t sample_bytes = bytes_per_sample(image.type);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    // Alpha is the last channel of a pixel, hence `channels - 1`.
    if (sample8(image.pixels.data(), i * channels + channels - 1, sample_bytes) != 255) return true;
  }
  return false;
}

namespace {

std::pair<std::uint32_t, std::uint32_t> scale_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  // The smaller ratio makes the longer side fill the box and keeps the other inside: 4000x3000 in
  // a box of 1000 uses 0.25 and gives 1000x750.
  const double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  const auto side = [&](std::uint32_t v) {
    const double scaled = std::round(static_cast<double>(v) * ratio);  // halves away from zero
    // A very thin image keeps at least one pixel: 5000x2 in a box of 100 scales the 2 to 0.04,
    // which rounds to 0. The upper bound is needed because converting a larger double to 32 bits
    // is undefined.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min(scaled, 4294967295.0)));
  };
  return {side(width), side(height)};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  // An image that already fits is returned as it is, so this function never enlarges.
  if (width <= box && height <= box) return {width, height};
  return scale_into_box(width, height, box);
}

std::pair<std::uint32_t, std::uint32_t> fit_into_box_enlarging(std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t box) {
  // Guards the divisions by the sides. Otherwise small images grow to the box: 50x20 in a box of
  // 100 becomes 100x40.
  if (width == 0 || height == 0) return {width, height};
  return scale_into_box(width, height, box);
}

}  // namespace velko
