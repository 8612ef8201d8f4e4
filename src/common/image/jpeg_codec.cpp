// JPEG through libturbojpeg.

#include <turbojpeg.h>

#include "common/image/codecs.hpp"

namespace velko {
namespace {

// Decodes and encodes JPEG in memory, with each library handle held by a guard that destroys it on
// every return path. Decoding reads the header, checks the full size, picks a reduction, and only
// then allocates pixels and decompresses into them. Encoding maps the colour type to a library
// pixel format and converts the remaining types to 8-bit RGB first. The guard cannot be copied,
// since two owners would destroy one handle twice.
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

std::expected<BoxedImage, std::string> decode_jpeg_for_box(std::span<const std::uint8_t> bytes, std::uint32_t box) {
  TurboHandle tj(tjInitDecompress());
  // With no handle to ask, the null argument fetches the library's global error text.
  if (tj.handle == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::unexpected(tj.error());
  }
  const bool grey = colorspace == TJCS_GRAY;
  const std::uint64_t channels = grey ? 1 : 3;
  // The file's own size counts, whatever scale it is decoded at.
  if (auto ok = check_decode_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), channels, 1);
      !ok) {
    return std::unexpected(ok.error());
  }
  const auto full_width = static_cast<std::uint32_t>(width), full_height = static_cast<std::uint32_t>(height);
  // The largest reduction the decoder's scaled IDCT offers that still leaves
  // the fitted size covered: its output is then filtered the rest of the way.
  std::uint32_t reduction = 1;
  // A box of 0 asks for the full size and leaves the reduction at 1.
  if (box != 0) {
    const auto [fit_width, fit_height] = fit_into_box(full_width, full_height, box);
    // Tried from the strongest reduction down, so the first match wins. A 4000x3000 file in a box
    // of 500 fits to 500x375, and 8 passes on both sides (4000 >= 4000, 3000 >= 3000). The 64-bit
    // products cannot wrap.
    for (const std::uint32_t d : {8u, 4u, 2u}) {
      if (std::uint64_t{full_width} >= std::uint64_t{d} * fit_width &&
          std::uint64_t{full_height} >= std::uint64_t{d} * fit_height) {
        reduction = d;
        break;
      }
    }
  }
  const tjscalingfactor factor{1, static_cast<int>(reduction)};
  // TJSCALED rounds up, so 1001 pixels at 1/2 become 501; the buffer must use these sizes to match
  // what the decoder writes.
  const int out_width = TJSCALED(width, factor), out_height = TJSCALED(height, factor);
  Image image = make_image(static_cast<std::uint32_t>(out_width), static_cast<std::uint32_t>(out_height),
                           grey ? ColorType::grey8 : ColorType::rgb8);
  // Pitch 0 means rows without padding, the layout Image keeps.
  if (tjDecompress2(tj.handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(), out_width,
                    0, out_height, grey ? TJPF_GRAY : TJPF_RGB, 0) != 0) {
    // A damaged tail still gives most of the picture; only a fatal error fails.
    if (tjGetErrorCode(tj.handle) == TJERR_FATAL) return std::unexpected(tj.error());
  }
  return BoxedImage{std::move(image), full_width, full_height};
}

std::expected<Image, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_jpeg_for_box(bytes, 0);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(decoded->image);
}

}  // namespace image_detail

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const Image& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    return std::unexpected(std::string("JPEG images must be between 1 and 65535 pixels on each side"));
  }
  const Image* source = &image;
  // Declared outside the switch because source may point at it until compression ends.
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
  // A null buffer makes the library allocate the output itself, so it must be released with
  // tjFree.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int subsampling = format == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj.handle, source->pixels.data(), static_cast<int>(source->width), 0,
                  static_cast<int>(source->height), format, &buffer, &size, subsampling, quality, 0) != 0) {
    // A failed call may already have allocated the buffer.
    if (buffer != nullptr) tjFree(buffer);
    return std::unexpected(tj.error());
  }
  std::vector<std::uint8_t> out(buffer, buffer + size);
  tjFree(buffer);
  return out;
}

}  // namespace velko
