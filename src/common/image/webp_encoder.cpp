// Lossless WebP through libwebp's advanced interface: the simple lossless
// call leaves `exact` off, and then libwebp replaces the colour of fully
// transparent pixels (10,20,30,0 comes back as 0,0,0,0).

#include <webp/encode.h>

#include <fmt/format.h>

#include "common/image/image.hpp"

namespace velko {
namespace {

// Both memory errors share one text; a code without a text of its own is shown by its number.
std::string webp_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "the WebP encoder ran out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP images must be between 1 and 16383 pixels on each side";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the WebP file would be larger than 4 GiB";
    default:
      return fmt::format("the WebP encoder failed (error {})", static_cast<int>(error));
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(const Image& image) {
  // Checked before any conversion or allocation; past this point both sides also fit the int
  // fields of the picture.
  if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return std::unexpected(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
  }
  // An RGBA image is encoded from the caller's pixels without a copy. Otherwise source points at
  // the converted image, which is declared out here so that it lives until the import.
  const Image* source = &image;
  Image converted;
  if (image.type != ColorType::rgba8) {
    converted = to_rgba8(image);
    source = &converted;
  }
  WebPConfig config;
  // The init calls answer 0 when the header and the library disagree on their ABI. Nothing is
  // allocated yet, so these returns have nothing to free.
  if (WebPConfigInit(&config) == 0) return std::unexpected(std::string("the WebP library version does not match"));
  config.lossless = 1;
  config.exact = 1;
  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0) return std::unexpected(std::string("the WebP library version does not match"));
  // Must be set before the import: without it the pixels would be converted to YUV, which loses
  // colour detail.
  picture.use_argb = 1;
  picture.width = static_cast<int>(source->width);
  picture.height = static_cast<int>(source->height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // Frees both the picture and the writer's buffer. The error code is passed by value, so it is
  // read before the picture is freed.
  const auto fail = [&](WebPEncodingError error) {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return std::unexpected(webp_error_text(error));
  };
  if (WebPPictureImportRGBA(&picture, source->pixels.data(), static_cast<int>(source->row_bytes())) == 0) {
    return fail(picture.error_code);
  }
  if (WebPEncode(&config, &picture) == 0) return fail(picture.error_code);
  // Copied out first, because clearing the writer frees the memory it points to.
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace velko
