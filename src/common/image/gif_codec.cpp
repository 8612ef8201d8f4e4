// GIF through giflib: the first frame, drawn on a transparent canvas of the
// logical screen's size.

#include <gif_lib.h>

#include <cstring>

#include "common/image/codecs.hpp"

namespace velko::image_detail {
namespace {

// The read position in the input, handed to giflib as its user data. It is declared before the
// handle in `decode_gif`, so it outlives the open file.
struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

// Copies what is left when less than `length` remains. giflib takes a count below the one asked
// for as a failed read, which is how a cut-off file becomes an error.
int read_gif(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t available = input->bytes.size() - input->offset;
  const std::size_t count = std::min(available, static_cast<std::size_t>(length));
  std::memcpy(out, input->bytes.data() + input->offset, count);
  input->offset += count;
  return static_cast<int>(count);
}

// Closes the file on the many early returns of `decode_gif` as well as on success.
struct GifHandle {
  GifFileType* gif = nullptr;
  ~GifHandle() {
    if (gif != nullptr) DGifCloseFile(gif, nullptr);
  }
};

std::string gif_error(int code) {
  // giflib returns null for codes it does not know, which a string cannot be built from.
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF error";
}

}  // namespace

// Walks the records until the first image and returns it at once, so later frames are not read.
// Extensions met on the way can set the transparent index for that image.
std::expected<Image, std::string> decode_gif(std::span<const std::uint8_t> bytes) {
  GifInput input{bytes, 0};
  int error = 0;
  GifHandle handle;
  handle.gif = DGifOpen(&input, read_gif, &error);
  if (handle.gif == nullptr) return std::unexpected(gif_error(error));
  GifFileType* gif = handle.gif;
  const auto screen_width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto screen_height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (auto ok = check_decode_size(screen_width, screen_height, 4, 1); !ok) return std::unexpected(ok.error());
  // Indices run from 0 to 255, so -1 matches none of them.
  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      // The block's first byte is its length, and at least 4 means that `block[4]` exists. Bit 0
      // of `block[1]` says whether that index is in use.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0) {
        transparent = block[4];
      }
      // The extension's remaining blocks must be read up to the null that ends them before the
      // next record type can be asked for.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      const GifImageDesc& desc = gif->Image;
      // A frame's own colour table goes before the file's shared one.
      const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
      if (map == nullptr) return std::unexpected(std::string("the GIF has no colour table"));
      if (desc.Width <= 0 || desc.Height <= 0) return std::unexpected(std::string("the GIF frame is empty"));
      const auto frame_width = static_cast<std::size_t>(desc.Width);
      const auto frame_height = static_cast<std::size_t>(desc.Height);
      // The frame can be larger than the screen, so its size is checked, and charged to the read
      // budget, apart from the canvas.
      if (auto ok = check_decode_size(frame_width, frame_height, 4, 1); !ok) return std::unexpected(ok.error());
      std::vector<GifPixelType> indices(frame_width * frame_height);
      // Interlaced frames store rows in four passes.
      std::vector<std::size_t> order;
      // `order` lists the rows as they are stored: for a height of 10 that is 0, 8, 4, 2, 6, 1, 3,
      // 5, 7, 9.
      if (desc.Interlace) {
        const std::size_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
          for (std::size_t y = starts[pass]; y < frame_height; y += steps[pass]) order.push_back(y);
        }
      } else {
        for (std::size_t y = 0; y < frame_height; ++y) order.push_back(y);
      }
      for (std::size_t row : order) {
        // Each line lands in its final row, so the drawing loop below need not know about
        // interlacing.
        if (DGifGetLine(gif, indices.data() + row * frame_width, desc.Width) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
      }
      Image image = make_image(screen_width, screen_height, ColorType::rgba8);  // transparent black
      for (std::size_t y = 0; y < frame_height; ++y) {
        const auto cy = static_cast<std::size_t>(desc.Top) + y;
        // The part of the frame outside the screen is cut off. Rows further down would be outside
        // too, so the loop can end.
        if (cy >= screen_height) break;
        for (std::size_t x = 0; x < frame_width; ++x) {
          const auto cx = static_cast<std::size_t>(desc.Left) + x;
          if (cx >= screen_width) break;
          const int index = indices[y * frame_width + x];
          // Skipped pixels keep the canvas's zero alpha. An index beyond the colour table is
          // treated the same way, which keeps the lookup in range.
          if (index == transparent || index >= map->ColorCount) continue;
          const GifColorType& colour = map->Colors[index];
          std::uint8_t* p = image.pixels.data() + (cy * screen_width + cx) * 4;
          p[0] = colour.Red;
          p[1] = colour.Green;
          p[2] = colour.Blue;
          p[3] = 255;
        }
      }
      return image;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  return std::unexpected(std::string("the GIF has no frames"));
}

}  // namespace velko::image_detail
