#pragma once
// Shared pieces of the decoders and encoders.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/image/image.hpp"

namespace velko::image_detail {

// Refuses empty images and images whose decoded pixels would pass the limit
// or the call's read budget (which they are charged to).
std::expected<void, std::string> check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                                                   std::uint64_t bytes_per_sample);
// An image of that size with its buffer allocated.
Image make_image(std::uint32_t width, std::uint32_t height, ColorType type);

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes,
                                             DecodeDepth depth = DecodeDepth::native);
std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> bytes);
// See decode_image_file_for_box; 0 for no box (the full size).
std::expected<BoxedImage, std::string> decode_jpeg_for_box(std::span<const std::uint8_t> bytes, std::uint32_t box);
std::expected<Image, std::string> decode_gif(std::span<const std::uint8_t> bytes);
std::expected<Image, std::string> decode_webp(std::span<const std::uint8_t> bytes);
std::expected<Image, std::string> decode_tiff(std::span<const std::uint8_t> bytes);
std::expected<Image, std::string> decode_bmp(std::span<const std::uint8_t> bytes);
std::expected<Image, std::string> decode_ico(std::span<const std::uint8_t> bytes);
// A device-independent bitmap as stored in icons (no file header, height
// doubled, AND mask after the colours).
std::expected<Image, std::string> decode_icon_dib(std::span<const std::uint8_t> bytes);

}  // namespace velko::image_detail
