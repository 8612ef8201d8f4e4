// PNG through libpng. libpng reports errors by longjmp; only plain data lives
// in the frames it jumps over: decoding sets its jump targets in helpers of
// their own, and the encoder's objects are all created before its target
// is set.

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "common/image/codecs.hpp"

namespace velko::image_detail {
namespace {

// Decodes and encodes PNG in memory, with this context as the link between libpng's callbacks and
// the calling function. Reads advance an offset through the input span, writes append to the
// output vector, and an error leaves its text in the message before jumping back. Decoding runs in
// two guarded steps, header then rows, so that the size check and the allocation happen between
// them, outside either jump target. The context is handed over by address and must outlive the
// libpng structure.
struct PngContext {
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
  std::vector<std::uint8_t>* output = nullptr;
  char message[256] = "PNG error";
};

// libpng requires that an error handler never return, so this ends in a jump to the most recent
// setjmp. The text is copied first, cut to 255 characters if longer, because the caller reads it
// after the jump.
void on_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped on purpose: with a null handler libpng would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  // The offset never passes the input size, so the subtraction cannot wrap as adding the length to
  // the offset could. png_error does not return, so the copy below runs only when enough bytes
  // remain.
  if (context->input.size() - context->offset < length) png_error(png, "unexpected end of PNG data");
  std::memcpy(data, context->input.data() + context->offset, length);
  context->offset += length;
}

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  context->output->insert(context->output->end(), data, data + length);
}

// Output goes to memory and needs no flushing, but a null callback would select libpng's default,
// which treats the io pointer as a FILE.
void flush_nothing(png_structp) {}

// Expects the channel count and depth after the transformations, when the depth is 8 or 16.
ColorType type_for(int channels, int depth) {
  const bool deep = depth == 16;
  switch (channels) {
    case 1:
      return deep ? ColorType::grey16 : ColorType::grey8;
    case 2:
      return deep ? ColorType::grey_alpha16 : ColorType::grey_alpha8;
    case 3:
      return deep ? ColorType::rgb16 : ColorType::rgb8;
    default:
      return deep ? ColorType::rgba16 : ColorType::rgba8;
  }
}

}  // namespace

namespace {

// Channels and depth describe the rows as libpng will deliver them, not as the file stores them.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int depth = 0;
};

// Reads the header and sets the transformations; false on a libpng error.
// The jump target lives here, so that a jump never crosses the frame that
// owns the image.
bool read_png_header(png_structp png, png_infop info, DecodeDepth wanted, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Widens libpng's own limits on each side, leaving the decision on size to check_decode_size in
  // decode_png.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Palettes and low bit depths expand to 8 bits; a tRNS chunk becomes alpha.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // For a palette image with tRNS this adds a fourth channel, so 4-bit indices end up as rgba8.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && wanted == DecodeDepth::eight_bits) {
    // Rounded to 8 bits row by row as the rows are decoded.
    png_set_scale_16(png);
  } else if (depth == 16 && std::endian::native == std::endian::little) {
    // PNG stores 16-bit samples big-endian, while Image holds them in machine order.
    png_set_swap(png);
  }
  // Lets png_read_image run all the passes of an interlaced file; it must be requested before the
  // info update.
  png_set_interlace_handling(png);
  // Applies the transformations requested above to the info, so the queries below return the
  // output layout. A 16-bit grey image with alpha read at eight_bits gives 2 channels at depth 8,
  // hence grey_alpha8.
  png_read_update_info(png, info);
  header->channels = png_get_channels(png, info);
  header->depth = png_get_bit_depth(png, info);
  return true;
}

// Decodes every row into the buffers given; false on a libpng error.
bool read_png_rows(png_structp png, png_bytepp rows) {
  // The target set by read_png_header died when that function returned, so this step needs its
  // own.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads the chunks after the pixels too, so a file cut off before its end fails even if every
  // row was decoded.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes, DecodeDepth wanted) {
  PngContext context;
  context.input = bytes;
  // The length is tested first so that the comparison never reads past a short input. The offset
  // stays at 0, and libpng reads the signature again itself.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    return std::unexpected(std::string("invalid PNG signature"));
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (png == nullptr) return std::unexpected(std::string("cannot start the PNG decoder"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(std::string("cannot start the PNG decoder"));
  }
  png_set_read_fn(png, &context, read_bytes);
  PngHeader header;
  if (!read_png_header(png, info, wanted, &header)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(std::string(context.message));
  }
  // Uses the transformed layout, which is what gets allocated: rgba16 counts 4 channels of 2
  // bytes, 8 bytes a pixel.
  if (auto ok = check_decode_size(header.width, header.height, static_cast<std::uint64_t>(header.channels),
                                  header.depth == 16 ? 2 : 1);
      !ok) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(ok.error());
  }
  Image image = make_image(header.width, header.height, type_for(header.channels, header.depth));
  // libpng writes straight into the image through these pointers. Each row has room for exactly
  // what it delivers, since the type comes from the same transformed channels and depth.
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y)
    rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * image.row_bytes();
  const bool decoded = read_png_rows(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) return std::unexpected(std::string(context.message));
  return image;
}

}  // namespace velko::image_detail

namespace velko {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image) {
  using namespace image_detail;
  if (image.type == ColorType::rgb32f || image.type == ColorType::rgba32f) {
    return std::unexpected(std::string("PNG cannot hold floating-point samples"));
  }
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("cannot encode an empty image"));
  std::vector<std::uint8_t> out;
  PngContext context;
  context.output = &out;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The cast only satisfies libpng's signature; it copies each row before transforming it, so
    // the byte swap below leaves the caller's image unchanged.
    rows[y] = const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.row_bytes());
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
  if (png == nullptr) return std::unexpected(std::string("cannot start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("cannot start the PNG encoder"));
  }
  // Errors in the calls below land here. The png and info pointers are not changed after this
  // point, so they still hold their values after a jump.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(std::string(context.message));
  }
  // Computed after the jump target so no register copy lives across it.
  static constexpr int colors[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGBA};
  // Channel counts 1 to 4 map to indices 0 to 3: rgb16 has 3 channels and takes entry 2,
  // PNG_COLOR_TYPE_RGB.
  const int color = colors[channel_count(image.type) - 1];
  const int depth = bytes_per_sample(image.type) == 2 ? 16 : 8;
  png_set_write_fn(png, &context, write_bytes, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Must come before the first row is written, as it affects pixel data only.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace velko
