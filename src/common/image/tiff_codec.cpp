// TIFF through libtiff, read from memory: the first page as 8-bit RGBA.

#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/image/codecs.hpp"

namespace velko::image_detail {
namespace {

// The source the libtiff callbacks share: each gets a pointer to it as its handle, and offset
// plays the part of a file position. The bytes are only borrowed, so they must outlive the TIFF
// handle.
struct TiffInput {
  std::span<const std::uint8_t> bytes;
  toff_t offset = 0;
};

// Copies at most what is left, as a file read does: with 100 bytes, the offset at 90 and 64 asked
// for, it copies 10 and moves the offset to 100. The offset is compared first because a seek may
// have left it past the end, where the unsigned subtraction would wrap.
tsize_t tiff_read(thandle_t handle, tdata_t data, tsize_t size) {
  auto* input = static_cast<TiffInput*>(handle);
  if (size <= 0 || input->offset >= input->bytes.size()) return 0;
  const auto count = std::min<toff_t>(static_cast<toff_t>(size), input->bytes.size() - input->offset);
  std::memcpy(data, input->bytes.data() + input->offset, count);
  input->offset += count;
  return static_cast<tsize_t>(count);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* input = static_cast<TiffInput*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = input->offset;
  if (whence == SEEK_END) base = input->bytes.size();
  // The offset type is unsigned, so a backward seek arrives wrapped and the addition wraps it
  // back: 100 plus the wrapped form of -10 gives 90.
  input->offset = base + offset;
  return input->offset;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffInput*>(handle)->bytes.size(); }
// Answering 0 declines the mapping, so libtiff falls back to the read and seek callbacks.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Carries the text from the error callback to decode_tiff, since libtiff's calls themselves report
// only a null handle or a 0.
thread_local std::string tiff_message;

void tiff_error(const char*, const char* format, va_list args) {
  char buffer[256];
  // Cuts the text to 255 characters and ends it with a null; a later error replaces an earlier
  // one.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  tiff_message = buffer;
}
void tiff_warning(const char*, const char*, va_list) {}

}  // namespace

std::expected<Image, std::string> decode_tiff(std::span<const std::uint8_t> bytes) {
  TiffInput input{bytes, 0};
  TIFFSetErrorHandler(tiff_error);
  TIFFSetWarningHandler(tiff_warning);
  // Clears what an earlier decode on this thread left, and serves as the answer if libtiff fails
  // without reporting a text.
  tiff_message = "invalid TIFF data";
  TIFF* tiff = TIFFClientOpen("memory", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                              tiff_unmap);
  if (tiff == nullptr) return std::unexpected(tiff_message);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // The dimensions come from the file, so they are checked before make_image allocates for them.
  if (auto ok = check_decode_size(width, height, 4, 1); !ok) {
    TIFFClose(tiff);
    return std::unexpected(ok.error());
  }
  Image image = make_image(width, height, ColorType::rgba8);
  // The top-left orientation puts the first row of the image first in the buffer. The final 0 asks
  // libtiff not to stop at the first read error.
  const int done = TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(image.pixels.data()),
                                             ORIENTATION_TOPLEFT, 0);
  TIFFClose(tiff);
  if (done == 0) return std::unexpected(tiff_message);
  // libtiff packs each pixel as ABGR in a 32-bit word: R in the low byte.
  if constexpr (std::endian::native == std::endian::big) {
    // In memory the word lies as A, B, G, R here; swapping the outer pair and then the inner pair
    // gives R, G, B, A.
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      std::swap(image.pixels[i], image.pixels[i + 3]);
      std::swap(image.pixels[i + 1], image.pixels[i + 2]);
    }
  }
  return image;
}

}  // namespace velko::image_detail
