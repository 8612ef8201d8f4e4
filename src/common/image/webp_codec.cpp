// WebP through libwebp (the first frame of a still or animated file).

#include <webp/decode.h>

#include <cstring>

#include "common/image/codecs.hpp"

namespace velko::image_detail {

// Reads the header alone first, so that the size can be checked and the buffer allocated before
// any pixel is decoded. The decoder then writes straight into the image, with no copy in between.
std::expected<Image, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("invalid WebP data"));
  }
  // Decides the channel count for the size check, the image type and the decoder call, which must
  // agree: an opaque image 100 pixels wide has 300 bytes of pixels a row, one with alpha 400.
  const bool alpha = features.has_alpha != 0;
  if (auto ok = check_decode_size(static_cast<std::uint64_t>(features.width),
                                  static_cast<std::uint64_t>(features.height), alpha ? 4 : 3, 1);
      !ok) {
    return std::unexpected(ok.error());
  }
  Image image = make_image(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                           alpha ? ColorType::rgba8 : ColorType::rgb8);
  const auto stride = static_cast<int>(image.row_bytes());
  // The buffer size and the stride bound what libwebp writes; it answers null if the data is bad
  // or the buffer too small.
  const std::uint8_t* done =
      alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride);
  if (done == nullptr) return std::unexpected(std::string("the WebP data is damaged"));
  return image;
}

}  // namespace velko::image_detail
