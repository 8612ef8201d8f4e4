// JPEG through libturbojpeg.

#include <turbojpeg.h>

#include "common/image/codecs.hpp"

namespace velko {
namespace {

struct TurboHandle {
  tjhandle handle;
  explicit TurboHandle(tjhandle h) : handle(h) {}
  ~TurboHandle() {
    if (handle != nullptr) tjDestroy(handle);
  }
  TurboHandle(const TurboHandle&) = delete;
  TurboHandle& operator=(const TurboHandle&) = delete;
  std::string error() const { return tjGetErrorStr2(handle); }
};

}  // namespace

namespace image_detail {

std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  TurboHandle tj(tjInitDecompress());
  if (tj.handle == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::unexpected(tj.error());
  }
  const bool grey = colorspace == TJCS_GRAY;
  const std::uint64_t channels = grey ? 1 : 3;
  if (auto ok = check_decode_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), channels, 1);
      !ok) {
    return std::unexpected(ok.error());
  }
  Image image = make_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                           grey ? ColorType::grey8 : ColorType::rgb8);
  if (tjDecompress2(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(), width, 0,
                    height, grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
    // A damaged tail still gives most of the picture; only a fatal error fails.
    if (tjGetErrorCode(tj.handle) == TJERR_FATAL) return std::unexpected(tj.error());
  }
  return image;
}

}  // namespace image_detail

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Image& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    return std::unexpected(std::string("JPEG images must be between 1 and 65535 pixels on each side"));
  }
  const Image* source = &image;
  Image converted;
  int format = TJPF_RGB;
  switch (image.type) {
    case ColorType::grey8:
      format = TJPF_GRAY;
      break;
    case ColorType::rgb8:
      format = TJPF_RGB;
      break;
    case ColorType::rgba8:
      format = TJPF_RGBX;
      break;  // the fourth byte is skipped, not blended
    default:
      converted = to_rgb8(image);
      source = &converted;
      break;
  }
  TurboHandle tj(tjInitCompress());
  if (tj.handle == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int subsampling = format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj.handle, source->pixels.data(), static_cast<int>(source->width), 0,
                  static_cast<int>(source->height), format, &buffer, &size, subsampling, quality, 0) != 0) {
    if (buffer != nullptr) tjFree(buffer);
    return std::unexpected(tj.error());
  }
  std::vector<std::uint8_t> out(buffer, buffer + size);
  tjFree(buffer);
  return out;
}

}  // namespace velko
