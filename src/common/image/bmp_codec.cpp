// BMP files and the device-independent bitmaps inside icons, written by hand
// (no Debian library reads them on their own), and the ICO container.

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "common/image/codecs.hpp"

namespace velko::image_detail {
namespace {

// Reads two bytes with the low one first, so 0x34 0x12 gives 0x1234. There is no bounds check here
// or in `u32_at`: the caller must have made sure that the bytes exist.
std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Turns a bit mask into a sample reader. The shift is the count of zero bits below the mask and
// `max` is the largest value the field holds: 0x03e0 gives shift 5 and max 31.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (mask != 0) {
      shift = std::countr_zero(mask);
      max = mask >> shift;
    }
  }
  std::uint8_t read(std::uint32_t pixel) const {
    // A zero mask has a `max` of 0, which the division below could not take. An absent channel
    // therefore reads as 0, and callers test `alpha.mask` first so that missing alpha stays
    // opaque.
    if (mask == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    // Adding half of `max` rounds to the nearest value: 16 out of 31 becomes (4080 + 15) / 31 =
    // 132.
    return static_cast<std::uint8_t>((v * 255u + max / 2) / max);
  }
};

constexpr std::uint32_t bi_rgb = 0, bi_bitfields = 3, bi_alphabitfields = 6;

// `dib` starts at the information header; `pixels_at` is where the pixel rows
// begin inside it, or 0 to take them right after the colour table.
std::expected<Image, std::string> decode_dib(std::span<const std::uint8_t> dib, std::size_t pixels_at, bool icon) {
  const auto truncated = [] { return std::unexpected(std::string("the BMP data is truncated")); };
  // Twelve bytes is the smallest header accepted, and it covers the reads of the first branch,
  // whose last byte is at 11.
  if (dib.size() < 12) return truncated();
  const std::uint32_t header = u32_at(dib, 0);
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = bi_rgb, colours_used = 0;
  std::size_t palette_entry = 4;
  Channel red, green, blue, alpha;
  // Moves on past the masks and the colour table as they are found, and ends as the default start
  // of the pixels.
  std::size_t after_header = header;
  // The short header has 16-bit sides, three-byte palette entries and no compression field, so
  // `compression` stays at `bi_rgb`.
  if (header == 12) {
    width = u16_at(dib, 4);
    height = static_cast<std::int16_t>(u16_at(dib, 6));
    bits = u16_at(dib, 10);
    palette_entry = 3;
  } else if (header >= 40 && dib.size() >= 40) {
    // The casts keep the sign: a negative height means rows stored top-down, and a negative width
    // becomes 0 columns, which `check_decode_size` refuses.
    width = static_cast<std::int32_t>(u32_at(dib, 4));
    height = static_cast<std::int32_t>(u32_at(dib, 8));
    bits = u16_at(dib, 14);
    compression = u32_at(dib, 16);
    colours_used = u32_at(dib, 32);
    if (compression == bi_bitfields || compression == bi_alphabitfields) {
      const std::size_t masks = compression == bi_alphabitfields ? 4 : 3;
      std::size_t at = 40;
      // The masks sit at byte 40 either way, but a 40-byte header does not count them in its size.
      // With three masks the colour table or pixels then start at 52 instead of 40.
      if (header == 40) after_header += masks * 4;
      if (dib.size() < at + masks * 4) return truncated();
      red = Channel(u32_at(dib, at));
      green = Channel(u32_at(dib, at + 4));
      blue = Channel(u32_at(dib, at + 8));
      if (masks == 4 || header >= 56) alpha = Channel(dib.size() >= at + 16 ? u32_at(dib, at + 12) : 0);
    }
  } else {
    return std::unexpected(fmt::format("unsupported BMP header of {} bytes", header));
  }
  if (compression != bi_rgb && compression != bi_bitfields && compression != bi_alphabitfields) {
    return std::unexpected(fmt::format("unsupported BMP compression {}", compression));
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::unexpected(fmt::format("unsupported BMP depth of {} bits", bits));
  }
  // Without masks, 16-bit pixels hold five bits for each colour, red highest, and the top bit is
  // ignored.
  if (compression == bi_rgb && bits == 16) {
    red = Channel(0x7c00);
    green = Channel(0x03e0);
    blue = Channel(0x001f);
  }
  const bool top_down = height < 0;
  if (icon) height /= 2;  // the AND mask doubles an icon's height
  // The sides are 64-bit, so negating the lowest 32-bit height, -2147483648, does not overflow.
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  const std::uint64_t columns = static_cast<std::uint64_t>(width < 0 ? 0 : width);
  // In a plain BMP the fourth byte counts as alpha just when a mask says so, whereas a 32-bit icon
  // is taken to have alpha without one.
  const bool has_alpha_channel = icon ? bits == 32 : alpha.mask != 0;
  const bool with_alpha = has_alpha_channel || icon;
  // Has to come before the stride and the allocation: it refuses zero columns, so `stride` is at
  // least 4 and can be divided by.
  if (auto ok = check_decode_size(columns, rows, with_alpha ? 4 : 3, 1); !ok) return std::unexpected(ok.error());

  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bits <= 8) {
    // A colour count of 0 means the full table, 16 entries at 4 bits. Larger counts are cut to
    // 256.
    const std::size_t count = colours_used != 0 ? std::min<std::size_t>(colours_used, 256) : (std::size_t{1} << bits);
    if (dib.size() < after_header + count * palette_entry) return truncated();
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = after_header + i * palette_entry;
      // Entries are stored blue, green, red and are turned round here. The fourth byte of the
      // longer entries is skipped.
      palette.push_back({dib[at + 2], dib[at + 1], dib[at]});
    }
    after_header += count * palette_entry;
  }
  if (pixels_at == 0) pixels_at = after_header;
  // Rows are padded to four bytes: 5 columns at 24 bits are 120 bits, which take 16 bytes.
  const std::size_t stride = ((columns * bits + 31) / 32) * 4;
  // The first test keeps the subtraction from wrapping, and dividing by the stride avoids a
  // product of rows and stride that trusts the header.
  if (pixels_at > dib.size() || (dib.size() - pixels_at) / stride < rows) return truncated();

  Image image = make_image(static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows),
                           with_alpha ? ColorType::rgba8 : ColorType::rgb8);
  const std::size_t n = with_alpha ? 4 : 3;
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < rows; ++y) {
    // Output rows run from the top, so for a bottom-up bitmap row 0 is read from the last stored
    // row.
    const std::size_t source_row = top_down ? y : rows - 1 - y;
    const std::uint8_t* row = dib.data() + pixels_at + source_row * stride;
    std::uint8_t* out = image.pixels.data() + y * columns * n;
    for (std::uint64_t x = 0; x < columns; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        // Pixels are packed from the high bit down. At 4 bits, x = 0 shifts by 4 and takes the
        // upper half of the byte, x = 1 shifts by 0 and takes the lower half.
        const std::uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index beyond a short palette leaves the pixel black.
        if (index < palette.size())
          std::tie(r, g, b) = std::tuple(palette[index][0], palette[index][1], palette[index][2]);
      } else if (bits == 24) {
        b = row[x * 3];
        g = row[x * 3 + 1];
        r = row[x * 3 + 2];
      } else if (bits == 32 && compression == bi_rgb) {
        b = row[x * 4];
        g = row[x * 4 + 1];
        r = row[x * 4 + 2];
        a = row[x * 4 + 3];
      } else {
        const std::uint32_t pixel = bits == 16 ? static_cast<std::uint32_t>(row[x * 2] | (row[x * 2 + 1] << 8))
                                               : u32_at(std::span(row + x * 4, 4), 0);
        r = red.read(pixel);
        g = green.read(pixel);
        b = blue.read(pixel);
        if (alpha.mask != 0) a = alpha.read(pixel);
      }
      if (!has_alpha_channel) a = 255;
      // Notes whether some pixel has alpha above 0. A 32-bit icon whose alpha is 0 throughout is
      // treated as having none, and the mask decides instead.
      any_alpha = any_alpha || a != 0;
      out[x * n] = r;
      out[x * n + 1] = g;
      out[x * n + 2] = b;
      if (n == 4) out[x * n + 3] = a;
    }
  }
  if (icon) {
    // Icons without a usable alpha channel take transparency from the AND
    // mask, a 1-bit plane after the colours; a set bit is transparent.
    const bool use_mask = bits != 32 || !any_alpha;
    // Mask rows have their own padding: 16 columns need 2 bytes and take 4.
    const std::size_t mask_stride = ((columns + 31) / 32) * 4;
    const std::size_t mask_at = pixels_at + rows * stride;
    if (use_mask && mask_at <= dib.size() && (dib.size() - mask_at) / mask_stride >= rows) {
      for (std::uint64_t y = 0; y < rows; ++y) {
        const std::size_t source_row = top_down ? y : rows - 1 - y;
        const std::uint8_t* mask = dib.data() + mask_at + source_row * mask_stride;
        for (std::uint64_t x = 0; x < columns; ++x) {
          const bool transparent = ((mask[x / 8] >> (7 - x % 8)) & 1) != 0;
          image.pixels[(y * columns + x) * 4 + 3] = transparent ? 0 : 255;
        }
      }
    } else if (use_mask) {
      // The mask is missing or cut short, so the icon is made opaque. A 32-bit icon with zero
      // alpha would otherwise be invisible.
      for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
  }
  return image;
}

}  // namespace

std::expected<Image, std::string> decode_bmp(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M')
    return std::unexpected(std::string("invalid BMP signature"));
  const std::uint32_t offset = u32_at(bytes, 10);
  // The lower bound of 26 keeps `offset - 14` from wrapping and from being 0, which `decode_dib`
  // would read as "after the colour table".
  if (offset < 14 + 12 || offset > bytes.size()) return std::unexpected(std::string("the BMP data is truncated"));
  return decode_dib(bytes.subspan(14), offset - 14, false);
}

std::expected<Image, std::string> decode_icon_dib(std::span<const std::uint8_t> bytes) {
  return decode_dib(bytes, 0, true);
}

std::expected<Image, std::string> decode_ico(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6 || u16_at(bytes, 0) != 0 || (u16_at(bytes, 2) != 1 && u16_at(bytes, 2) != 2)) {
    return std::unexpected(std::string("invalid ICO header"));
  }
  const std::uint32_t count = u16_at(bytes, 4);
  if (count == 0) return std::unexpected(std::string("the ICO file holds no images"));
  // `count` is at most 65535, so the directory size stays near 1 MiB and fits 32 bits.
  if (bytes.size() < 6 + count * 16) return std::unexpected(std::string("the ICO directory is truncated"));
  // The largest entry, the deepest among equals.
  std::size_t best = 0;
  std::uint64_t best_area = 0, best_bits = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    // A side of 256 does not fit a byte and is stored as 0. Each area is thus at least 1, so the
    // first entry always replaces the initial `best`, which points at no entry.
    const std::uint64_t w = bytes[at] == 0 ? 256 : bytes[at];
    const std::uint64_t h = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
    const std::uint64_t bits = u16_at(bytes, at + 6);
    if (w * h > best_area || (w * h == best_area && bits > best_bits)) {
      best = at;
      best_area = w * h;
      best_bits = bits;
    }
  }
  const std::uint32_t size = u32_at(bytes, best + 8);
  const std::uint32_t offset = u32_at(bytes, best + 12);
  // Testing the offset first keeps the subtraction from wrapping.
  if (offset > bytes.size() || bytes.size() - offset < size)
    return std::unexpected(std::string("the ICO entry is truncated"));
  const auto data = bytes.subspan(offset, size);
  static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // An entry may hold a whole PNG file instead of a bitmap, which its first eight bytes tell.
  if (data.size() >= 8 && std::equal(data.begin(), data.begin() + 8, png_signature)) return decode_png(data);
  return decode_icon_dib(data);
}

}  // namespace velko::image_detail
