// BMP files written by hand (no Debian library writes them on their own):
// bottom-up rows padded to four bytes, a BITMAPINFOHEADER for palette and
// 24-bit images and a BITMAPV4HEADER with bit masks for 32-bit images, whose
// alpha mask is what tells readers the fourth byte is alpha.

#include <cstring>

#include "common/image/image.hpp"

namespace velko {
namespace {

constexpr std::uint32_t file_header_bytes = 14;
constexpr std::uint32_t info_header_bytes = 40;
constexpr std::uint32_t v4_header_bytes = 108;
constexpr std::uint32_t bi_rgb = 0, bi_bitfields = 3;
constexpr std::uint32_t lcs_srgb = 0x73524742;    // 'sRGB'
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dots per inch

// Writes the low byte first and moves the caller's pointer on, so the order of the calls is the
// layout of the file. Neither this nor `put32` checks for the end of the buffer.
void put16(std::uint8_t*& at, std::uint32_t v) {
  *at++ = static_cast<std::uint8_t>(v);
  *at++ = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t*& at, std::uint32_t v) {
  put16(at, v & 0xffff);
  put16(at, v >> 16);
}

enum class Layout { grey_palette, bgr24, bgra32 };

// `source` is grey8 (palette), rgb8 (24-bit) or rgba8 (32-bit).
std::expected<std::vector<std::uint8_t>, std::string> write_bmp(const Image& source, Layout layout) {
  const std::uint32_t bits = layout == Layout::grey_palette ? 8 : layout == Layout::bgr24 ? 24 : 32;
  const std::uint32_t header = layout == Layout::bgra32 ? v4_header_bytes : info_header_bytes;
  const std::uint32_t palette = layout == Layout::grey_palette ? 256 * 4 : 0;
  // Rounds a row up to four bytes: 5 pixels at 24 bits are 120 bits and take 16 bytes.
  const std::uint64_t stride = (std::uint64_t{source.width} * bits + 31) / 32 * 4;
  const std::uint64_t offset = file_header_bytes + header + palette;
  const std::uint64_t size = offset + stride * source.height;
  // The size field in the file has 32 bits. The sum is made in 64 bits, where it cannot wrap
  // because `encode_bmp` keeps both sides below 2^31.
  if (size > 0xffffffffu) return std::unexpected(std::string("the BMP file would be larger than 4 GiB"));

  // The zero fill also supplies the row padding and the header fields that are skipped over below.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
  std::uint8_t* at = out.data();
  *at++ = 'B';
  *at++ = 'M';
  put32(at, static_cast<std::uint32_t>(size));
  put32(at, 0);
  put32(at, static_cast<std::uint32_t>(offset));
  put32(at, header);
  put32(at, source.width);
  put32(at, source.height);  // positive: rows bottom-up
  put16(at, 1);
  put16(at, bits);
  put32(at, layout == Layout::bgra32 ? bi_bitfields : bi_rgb);
  put32(at, static_cast<std::uint32_t>(stride * source.height));
  put32(at, pixels_per_metre);
  put32(at, pixels_per_metre);
  put32(at, layout == Layout::grey_palette ? 256 : 0);
  put32(at, 0);
  // The masks describe the pixel as a little-endian number, so red at 0x00ff0000 is the third
  // byte, matching the blue, green, red, alpha order of the loop below.
  if (layout == Layout::bgra32) {
    put32(at, 0x00ff0000);
    put32(at, 0x0000ff00);
    put32(at, 0x000000ff);
    put32(at, 0xff000000);
    put32(at, lcs_srgb);
    // Completes the 108 bytes: 40 for the common fields, 16 for masks, 4 for the colour space and
    // these 48. Another step here would shift the header away from `offset`.
    at += 36 + 12;  // end points and gammas, unused with sRGB
  }
  if (layout == Layout::grey_palette) {
    // Entry i is the grey i, so grey samples can be stored unchanged as palette indices.
    for (std::uint32_t i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      *at++ = v;
      *at++ = v;
      *at++ = v;
      *at++ = 0;
    }
  }
  const std::size_t channels = channel_count(source.type);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.pixels.data() + std::size_t{y} * source.row_bytes();
    // The top row goes last: in an image of three rows, row 0 is written to slot 2.
    std::uint8_t* o = out.data() + offset + std::size_t{source.height - 1 - y} * stride;
    for (std::uint32_t x = 0; x < source.width; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * channels;
      switch (layout) {
        case Layout::grey_palette:
          o[x] = p[0];
          break;
        case Layout::bgr24:
          o[x * 3] = p[2];
          o[x * 3 + 1] = p[1];
          o[x * 3 + 2] = p[0];
          break;
        case Layout::bgra32:
          o[x * 4] = p[2];
          o[x * 4 + 1] = p[1];
          o[x * 4 + 2] = p[0];
          o[x * 4 + 3] = p[3];
          break;
      }
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_bmp(const Image& image) {
  // The header's sides are signed 32-bit numbers, and a height above the limit would read as
  // negative, meaning top-down rows.
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu) {
    return std::unexpected(std::string("BMP images must be between 1 and 2147483647 pixels on each side"));
  }
  switch (image.type) {
    case ColorType::grey8:
      return write_bmp(image, Layout::grey_palette);
    case ColorType::rgb8:
      return write_bmp(image, Layout::bgr24);
    case ColorType::rgba8:
      return write_bmp(image, Layout::bgra32);
    case ColorType::grey16: {
      // Reduced through RGB, whose three samples are then the same grey.
      const Image rgb = to_rgb8(image);
      Image grey{rgb.width, rgb.height, ColorType::grey8, std::vector<std::uint8_t>(rgb.pixels.size() / 3)};
      // One sample out of each three is enough, as `to_rgb8` repeats grey into all of them.
      for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = rgb.pixels[i * 3];
      return write_bmp(grey, Layout::grey_palette);
    }
    case ColorType::rgb16:
    case ColorType::rgb32f:
      return write_bmp(to_rgb8(image), Layout::bgr24);
    // Types with alpha take the 32-bit layout, the one here that has a place for it. Grey with
    // alpha therefore grows to four channels.
    case ColorType::grey_alpha8:
    case ColorType::grey_alpha16:
    case ColorType::rgba16:
    case ColorType::rgba32f:
      return write_bmp(to_rgba8(image), Layout::bgra32);
  }
  return std::unexpected(std::string("unsupported colour type for BMP"));
}

}  // namespace velko
