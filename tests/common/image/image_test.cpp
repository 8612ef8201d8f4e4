/*
 * Checks image decoding, resizing, conversion and encoding against pictures built in memory or
 * written to a temporary folder. Small helpers make patterned or flat images and assemble BMP
 * bytes by hand; encoded files are then decoded and compared sample by sample, with a tolerance
 * where a format or filter rounds. The resizers are also compared with slow, plain reference
 * versions kept here, so a change to a fast version is measured against independent arithmetic.
 * Other tests feed in broken files, oversized headers and empty images, which must come back as
 * errors.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <unistd.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "common/image/codecs.hpp"
#include "common/image/image.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// A small picture whose every sample differs, in any colour type.
Image pattern(std::uint32_t w, std::uint32_t h, ColorType type) {
  Image image = image_detail::make_image(w, h, type);
  const std::size_t samples = std::size_t{w} * h * channel_count(type);
  for (std::size_t i = 0; i < samples; ++i) {
    if (bytes_per_sample(type) == 1) {
      // The factor is odd, so 256 samples in a row take 256 different values before the sequence
      // repeats; swapped channels or rows therefore change the result.
      image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    } else if (bytes_per_sample(type) == 2) {
      const auto v = static_cast<std::uint16_t>(i * 4099 + 7);
      // Copied because the pixels are stored as bytes, whatever the sample's width.
      std::memcpy(image.pixels.data() + i * 2, &v, 2);
    } else {
      // Runs from 0 to 6/7, so float samples stay within the range from 0 to 1.
      const float v = static_cast<float>(i % 7) / 7.0f;
      std::memcpy(image.pixels.data() + i * 4, &v, 4);
    }
  }
  return image;
}

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Image image = image_detail::make_image(w, h, ColorType::rgba8);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::memcpy(&image.pixels[i], rgba.data(), 4);
  return image;
}

// Only a view: the vector has to outlive it. Passing a temporary is fine within a single call,
// since it lives to the end of the whole expression.
std::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& v) { return v; }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velko-image-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Replaces a file of the same name, which lets a loop reuse one name for each of its rows.
  fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Appends the low 16 bits, lowest byte first, whatever the host's byte order. `put32` builds on
// it, so 0x00ff0000 becomes 00 00 ff 00.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// A BITMAPINFOHEADER image: 24-bit rows bottom-up, or 32-bit with alpha
// bitfields (a V3 header).
std::vector<std::uint8_t> bmp_file(const Image& rgba, bool with_alpha) {
  // The header and rows are built first, because the file header in front of them states the total
  // size.
  std::vector<std::uint8_t> dib;
  const std::uint32_t bits = with_alpha ? 32 : 24;
  // The larger header is the 40 bytes plus four masks of 4 bytes each.
  const std::uint32_t header = with_alpha ? 56 : 40;
  put32(dib, header);
  put32(dib, rgba.width);
  put32(dib, rgba.height);
  put16(dib, 1);
  put16(dib, bits);
  put32(dib, with_alpha ? 3 : 0);
  put32(dib, 0);
  put32(dib, 2835);
  put32(dib, 2835);
  put32(dib, 0);
  put32(dib, 0);
  if (with_alpha) {
    // Masks for red, green, blue and alpha. Read as a little-endian number, the bytes written
    // below as blue, green, red, alpha match them.
    put32(dib, 0x00ff0000);
    put32(dib, 0x0000ff00);
    put32(dib, 0x000000ff);
    put32(dib, 0xff000000);
  }
  // Rows are padded to a multiple of 4 bytes. One 24-bit pixel gives (24 + 31) / 32 = 1 word, so 3
  // bytes of colour and 1 of padding; four pixels fill 12 bytes exactly.
  const std::size_t stride = ((rgba.width * bits + 31) / 32) * 4;
  // The decrement is part of the test, so the unsigned counter runs from the last row to 0 without
  // wrapping.
  for (std::uint32_t y = rgba.height; y-- > 0;) {
    std::size_t written = 0;
    for (std::uint32_t x = 0; x < rgba.width; ++x) {
      const auto* p = &rgba.pixels[(std::size_t{y} * rgba.width + x) * 4];
      dib.insert(dib.end(), {p[2], p[1], p[0]});
      written += 3;
      if (with_alpha) dib.push_back(p[3]), ++written;
    }
    for (; written < stride; ++written) dib.push_back(0);
  }
  std::vector<std::uint8_t> file = {'B', 'M'};
  put32(file, static_cast<std::uint32_t>(14 + dib.size()));
  put32(file, 0);
  // Where the rows begin: after the 14-byte file header and the picture's own header.
  put32(file, 14 + header);
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

TEST(ImageCodecs, PngKeepsEveryColourTypeAndDepth) {
  for (ColorType type : {ColorType::grey8, ColorType::grey_alpha8, ColorType::rgb8, ColorType::rgba8, ColorType::grey16,
                         ColorType::grey_alpha16, ColorType::rgb16, ColorType::rgba16}) {
    const Image original = pattern(5, 3, type);
    auto png = encode_png(original);
    ASSERT_TRUE(png) << png.error();
    auto decoded = decode_image(bytes_of(*png), ImageFormat::png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->type, type);
    EXPECT_EQ(decoded->width, 5u);
    EXPECT_EQ(decoded->pixels, original.pixels) << static_cast<int>(type);
  }
  // PNG has no floating point samples, so this must be an error and not a silent conversion.
  EXPECT_FALSE(encode_png(pattern(2, 2, ColorType::rgba32f)));
}

TEST(ImageCodecs, EachFormatDecodesItsFirstPicture) {
  TempDir dir;
  // Each file below holds this picture first, so one set of checks at the end serves them all.
  const Image red = solid(4, 3, {200, 10, 20, 255});
  std::vector<std::pair<std::string, fs::path>> files;

  auto jpeg = encode_jpeg(red, 95);
  ASSERT_TRUE(jpeg);
  // The upper-case extension is deliberate: it has to be recognised as well.
  files.push_back({"jpeg", dir.write("a.JPG", *jpeg)});
  files.push_back({"bmp", dir.write("a.bmp", bmp_file(red, false))});
  {
    std::uint8_t* out = nullptr;
    // The 16 is the length of a row in bytes, four pixels of four. The library allocates the
    // output, which is freed only after the bytes are written to the file.
    const std::size_t size = WebPEncodeLosslessRGBA(red.pixels.data(), 4, 3, 16, &out);
    files.push_back({"webp", dir.write("a.webp", std::span<const std::uint8_t>(out, size))});
    WebPFree(out);
  }
  {
    const auto path = dir.path() / "a.tiff";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    for (int page = 0; page < 2; ++page) {  // the second page is green: only the first counts
      // Set again for each page, since writing a directory starts a new one with no fields.
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4u);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3u);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      std::uint8_t row[12];
      for (int x = 0; x < 4; ++x) {
        row[x * 3] = page == 0 ? 200 : 0;
        row[x * 3 + 1] = page == 0 ? 10 : 255;
        row[x * 3 + 2] = page == 0 ? 20 : 0;
      }
      for (std::uint32_t y = 0; y < 3; ++y) TIFFWriteScanline(tiff, row, y, 0);
      TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    files.push_back({"tiff", path});
  }
  {
    const auto path = dir.path() / "a.gif";
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // Entry 0 is the expected red and entry 1 the blue, so the frame number can serve directly as
    // the pixel value.
    GifColorType colours[2] = {{200, 10, 20}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 4, 3, 1, 0, map);
    for (int frame = 0; frame < 2; ++frame) {  // the blue second frame must not show
      EGifPutImageDesc(gif, 0, 0, 4, 3, false, nullptr);
      GifPixelType line[4] = {static_cast<GifPixelType>(frame), static_cast<GifPixelType>(frame),
                              static_cast<GifPixelType>(frame), static_cast<GifPixelType>(frame)};
      for (int y = 0; y < 3; ++y) EGifPutLine(gif, line, 4);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    files.push_back({"gif", path});
  }
  for (const auto& [name, path] : files) {
    auto decoded = decode_image_file(path);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 4u) << name;
    EXPECT_EQ(decoded->height, 3u) << name;
    const Image rgba = to_rgba8(*decoded);
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
      // The tolerance is there for JPEG, which is lossy even at quality 95.
      EXPECT_NEAR(rgba.pixels[i], 200, 4) << name;
      EXPECT_NEAR(rgba.pixels[i + 1], 10, 4) << name;
      EXPECT_NEAR(rgba.pixels[i + 2], 20, 4) << name;
      EXPECT_EQ(rgba.pixels[i + 3], 255) << name;
    }
  }
}

TEST(ImageCodecs, BmpWithAlphaAndIconsKeepTransparency) {
  Image picture = solid(3, 2, {1, 2, 3, 255});
  picture.pixels[3] = 0;  // top-left transparent
  // The file stores its rows bottom-up, so the transparent pixel returns to the first place only
  // if the decoder turns them over.
  auto bmp = decode_image(bytes_of(bmp_file(picture, true)), ImageFormat::bmp);
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(bmp->type, ColorType::rgba8);
  EXPECT_EQ(bmp->pixels, picture.pixels);

  // An icon with two entries: a 1x1 DIB and a larger PNG, which wins.
  auto png = encode_png(picture);
  ASSERT_TRUE(png);
  const auto bmp_bytes = bmp_file(solid(1, 1, {9, 9, 9, 255}), false);
  // An icon holds the picture without the 14-byte file header, so that part is dropped.
  std::vector<std::uint8_t> dib(bmp_bytes.begin() + 14, bmp_bytes.end());
  // Byte 8 is the low byte of the height, after 4 bytes of header size and 4 of width.
  dib[8] = 2;                                       // icons store twice the height (colours, then the AND mask)
  // The mask has one bit per pixel, highest bit first, and its rows are padded to 4 bytes; only
  // the first bit counts for a picture one pixel wide.
  for (int i = 0; i < 4; ++i) dib.push_back(0x80);  // the mask row: the pixel is transparent
  std::vector<std::uint8_t> ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 2);
  // The pictures start after a 6-byte header and two directory entries of 16 bytes. The second
  // one's offset adds the size of the first.
  const std::uint32_t first = 6 + 32;
  for (auto [w, h, size, offset] : {std::tuple{1u, 1u, dib.size(), first},
                                    std::tuple{3u, 2u, png->size(), first + static_cast<std::uint32_t>(dib.size())}}) {
    ico.insert(ico.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h), 0, 0});
    put16(ico, 1);
    put16(ico, 32);
    put32(ico, static_cast<std::uint32_t>(size));
    put32(ico, offset);
  }
  ico.insert(ico.end(), dib.begin(), dib.end());
  ico.insert(ico.end(), png->begin(), png->end());
  auto icon = decode_image(ico, ImageFormat::ico);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 3u);
  EXPECT_EQ(icon->pixels, picture.pixels);

  // Decoded directly, because the larger entry hides this one above. The doubled height comes back
  // as 1, and the mask clears the alpha while the colour stays.
  auto small = image_detail::decode_icon_dib(dib);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->height, 1u);
  EXPECT_EQ(small->pixels, (std::vector<std::uint8_t>{9, 9, 9, 0}));
}

TEST(ImageCodecs, RefusesBadInputAndHugeHeadersBeforeDecoding) {
  TempDir dir;
  const std::string text = "not a picture at all";
  const auto text_bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // A PNG header claiming 100000 x 100000 RGBA pixels (40 GB) in a few bytes.
  std::vector<std::uint8_t> png_bomb = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1a, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
                                        'R',  0,   1,   0x86, 0xa0, 0,    1,    0x86, 0xa0, 8, 6, 0,  0,   0};
  {
    // The IHDR checksum, so the decoder reads the header and reaches the size check.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png_bomb.data() + 12, 17));
    // PNG stores its numbers highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) png_bomb.push_back(static_cast<std::uint8_t>(crc >> shift));
    // An empty IDAT ends the header part the decoder reads first.
    const std::uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e};
    png_bomb.insert(png_bomb.end(), std::begin(idat), std::end(idat));
  }
  std::vector<std::uint8_t> bmp_bomb = bmp_file(solid(1, 1, {0, 0, 0, 255}), false);
  // Bytes 18 to 20 are the low bytes of the width, and 22 to 24 those of the height. Each becomes
  // 0x0fffff = 1048575, about 3 TB of 24-bit pixels in all, while the file stays tiny.
  bmp_bomb[18] = 0xff, bmp_bomb[19] = 0xff, bmp_bomb[20] = 0x0f;  // a width of about a million
  bmp_bomb[22] = 0xff, bmp_bomb[23] = 0xff, bmp_bomb[24] = 0x0f;

  struct Row {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string expected_part;  // of the error text
  };
  const std::vector<Row> rows = {
      {"text.png", {text_bytes.begin(), text_bytes.end()}, "signature"},
      {"text.jpg", {text_bytes.begin(), text_bytes.end()}, ""},
      {"text.gif", {text_bytes.begin(), text_bytes.end()}, ""},
      {"text.webp", {text_bytes.begin(), text_bytes.end()}, ""},
      {"text.tif", {text_bytes.begin(), text_bytes.end()}, ""},
      {"text.ico", {text_bytes.begin(), text_bytes.end()}, ""},
      {"bomb.png", png_bomb, "512 MiB"},
      {"bomb.bmp", bmp_bomb, "512 MiB"},
      {"picture.xyz", {1, 2, 3}, "not supported"},
      {"noextension", {1, 2, 3}, "could not be determined"},
  };
  for (const auto& row : rows) {
    auto decoded = decode_image_file(dir.write(row.name, row.bytes));
    ASSERT_FALSE(decoded) << row.name;
    EXPECT_FALSE(decoded.error().empty()) << row.name;
    EXPECT_NE(decoded.error().find(row.expected_part), std::string::npos) << row.name << ": " << decoded.error();
  }
  // A file that cannot be opened must carry the system's error, not a complaint about the format.
  auto missing = decode_image_file(dir.path() / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error"), std::string::npos) << missing.error();
}

TEST(ImageCodecs, LargeJpegsDecodeReducedForABox) {
  TempDir dir;
  // Smooth light with a little texture, as photos have.
  const auto photo = [](std::uint32_t w, std::uint32_t h, ColorType type) {
    Image image = image_detail::make_image(w, h, type);
    const auto n = static_cast<std::uint32_t>(channel_count(type));
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        for (std::uint32_t c = 0; c < n; ++c) {
          // The waves stay between 38 and 218 and the texture adds 0 to 6, so the largest value is
          // 224 and nothing wraps when narrowed to a byte.
          image.pixels[(std::size_t{y} * w + x) * n + c] =
              static_cast<std::uint8_t>(128 + 90 * std::sin(x / 97.0 + c) * std::cos(y / 61.0) + (x * y + c) % 7);
        }
      }
    }
    return image;
  };
  struct Row {
    std::uint32_t w, h;
    ColorType type;
    std::uint32_t decoded_w, decoded_h;  // 2000 x 1500 is a half-scale decode
  };
  // A reduced decode must still cover the box. 3201 halves to 1601, rounded up, and 13000 can go
  // down to an eighth, 1625. 3199 is just short of twice 1600 and is decoded whole, as are the
  // smaller pictures.
  for (const Row& row : std::vector<Row>{{4000, 3000, ColorType::rgb8, 2000, 1500},
                                         {3201, 1000, ColorType::grey8, 1601, 500},
                                         {13000, 400, ColorType::rgb8, 1625, 50},
                                         {3199, 3199, ColorType::rgb8, 3199, 3199},
                                         {3000, 10, ColorType::rgb8, 3000, 10},
                                         {800, 600, ColorType::rgb8, 800, 600}}) {
    const fs::path path = dir.write("photo.jpg", *encode_jpeg(photo(row.w, row.h, row.type), 90));
    const std::string name = fmt::format("{}x{}", row.w, row.h);
    auto boxed = decode_image_file_for_box(path, 1600);
    ASSERT_TRUE(boxed) << name << ": " << boxed.error();
    // The result's own size is that of the file, while its image may be smaller. Callers need the
    // first to work out the final size.
    EXPECT_EQ(std::pair(boxed->width, boxed->height), std::pair(row.w, row.h)) << name;
    EXPECT_EQ(std::pair(boxed->image.width, boxed->image.height), std::pair(row.decoded_w, row.decoded_h)) << name;
    EXPECT_EQ(boxed->image.type, row.type) << name;
    // Fitted from either decode, the pictures stay within a level of each
    // other on average.
    auto whole = decode_image_file(path);
    ASSERT_TRUE(whole);
    // Computed from the original size for both pictures, since rounding in the reduced decode
    // could shift the proportions.
    const auto [w, h] = fit_into_box(row.w, row.h, 1600);
    const Image a = resize_area(*whole, w, h), b = resize_area(boxed->image, w, h);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    double error = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) error += std::abs(a.pixels[i] - b.pixels[i]);
    EXPECT_LT(error / static_cast<double>(a.pixels.size()), 1.0) << name;
  }
  // Other formats decode whole; errors are those of a whole decode.
  const fs::path png = dir.write("wide.png", *encode_png(pattern(4000, 2, ColorType::rgba8)));
  auto boxed_png = decode_image_file_for_box(png, 1600);
  ASSERT_TRUE(boxed_png);
  EXPECT_EQ(boxed_png->image.width, 4000u);
  EXPECT_EQ(boxed_png->image.pixels, decode_image_file(png)->pixels);
  // Begins like a JPEG and then breaks off, so the failure comes from the decoder and has to read
  // the same by either route.
  const std::vector<std::uint8_t> junk = {0xff, 0xd8, 0xff, 0x00};
  const fs::path bad = dir.write("bad.jpg", junk);
  EXPECT_EQ(decode_image_file_for_box(bad, 1600).error(), decode_image_file(bad).error());
  EXPECT_EQ(decode_image_file_for_box(dir.path() / "missing.jpg", 1600).error(),
            decode_image_file(dir.path() / "missing.jpg").error());
}

TEST(ImageResize, FitIntoBox) {
  struct Row {
    std::uint32_t w, h, expected_w, expected_h;
  };
  // The longer side becomes 1600 and the other follows, rounded: 10 * 1600 / 3000 = 5.33 gives 5.
  // A side is never less than 1, so 3300 x 1 stays one pixel high, and 800 x 600 is not enlarged.
  for (const Row& row : std::vector<Row>{{4000, 3000, 1600, 1200},
                                         {3000, 10, 1600, 5},
                                         {1600, 1600, 1600, 1600},
                                         {3300, 1, 1600, 1},
                                         {10, 3200, 5, 1600},
                                         {1601, 1, 1600, 1},
                                         {800, 600, 800, 600}}) {
    EXPECT_EQ(fit_into_box(row.w, row.h, 1600), std::pair(row.expected_w, row.expected_h)) << row.w << "x" << row.h;
  }
}

TEST(ImageResize, FiltersAverageAndKeepFlatColours) {
  // Columns alternating black and white: any reduction by an even factor
  // lands on mid grey, and a flat colour stays exactly flat.
  Image stripes = image_detail::make_image(2560, 4, ColorType::rgba8);
  for (std::size_t i = 0; i < stripes.pixels.size(); i += 4) {
    const std::uint8_t v = (i / 4) % 2 == 0 ? 0 : 255;
    stripes.pixels[i] = stripes.pixels[i + 1] = stripes.pixels[i + 2] = v;
    stripes.pixels[i + 3] = 255;
  }
  const Image flat = solid(300, 200, {12, 34, 56, 78});
  using Resize = Image (*)(const Image&, std::uint32_t, std::uint32_t);
  // Both filters have the same signature, so the same checks run on each through a function
  // pointer.
  for (Resize resize : {Resize{resize_triangle}, Resize{resize_area}}) {
    const Image grey = resize(stripes, 1280, 2);
    ASSERT_EQ(grey.width, 1280u);
    ASSERT_EQ(grey.height, 2u);
    // The outermost columns are weighted towards the pixels inside the image.
    for (std::size_t i = 4; i + 4 < grey.pixels.size() / 2; i += 4) {
      // Half of the samples is the first of the two rows, and the bounds leave out its first and
      // last pixel. Mid grey is 127.5, so either rounding is accepted.
      ASSERT_NEAR(grey.pixels[i], 128, 2) << i / 4;
      ASSERT_EQ(grey.pixels[i + 3], 255);
    }
    // 300 to 97 and 200 to 13 are not whole ratios, so the weights differ from pixel to pixel and
    // must still add up to exactly one.
    const Image small = resize(flat, 97, 13);
    for (std::size_t i = 0; i < small.pixels.size(); i += 4) {
      ASSERT_EQ((std::array{small.pixels[i], small.pixels[i + 1], small.pixels[i + 2], small.pixels[i + 3]}),
                (std::array<std::uint8_t, 4>{12, 34, 56, 78}));
    }
  }
  // Deep images resample in their own depth.
  Image deep = image_detail::make_image(4, 1, ColorType::grey16);
  // Each pair averages 32767.5. Averaging the two bytes of a sample separately or dropping to 8
  // bits would miss the tolerance of 1 below.
  const std::uint16_t values[4] = {0, 65535, 0, 65535};
  std::memcpy(deep.pixels.data(), values, 8);
  const Image half = resize_area(deep, 2, 1);
  EXPECT_EQ(half.type, ColorType::grey16);
  std::uint16_t out[2];
  std::memcpy(out, half.pixels.data(), 4);
  EXPECT_NEAR(out[0], 32768, 1);
  EXPECT_NEAR(out[1], 32768, 1);
}

// Area averaging written out plainly: every target pixel sums each source
// pixel it overlaps, weighted by the overlap's area, and divides by its own
// area, rounding half up. Positions are scaled by the target size so every
// overlap is an integer.
Image reference_area(const Image& in, std::uint32_t out_w, std::uint32_t out_h) {
  const std::size_t n = channel_count(in.type);
  const std::uint64_t in_w = in.width, in_h = in.height;
  // Length shared by two intervals. The comparison comes first because the values are unsigned and
  // a plain difference would wrap when they do not meet.
  const auto overlap = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    const std::uint64_t low = std::max(a0, b0), high = std::min(a1, b1);
    return high > low ? high - low : 0;
  };
  Image out = image_detail::make_image(out_w, out_h, in.type);
  // The area of one target pixel in the scaled units, and so the sum of its weights. Going from 5
  // pixels to 2, the first target pixel covers 0 to 5 and the sources 2 each: overlaps of 2, 2 and
  // 1 add up to 5.
  const std::uint64_t area = in_w * in_h;
  for (std::uint64_t y = 0; y < out_h; ++y) {
    for (std::uint64_t x = 0; x < out_w; ++x) {
      std::array<std::uint64_t, 4> sum{};
      // Starts at the source row that holds the target's upper edge and stops at the first one
      // that begins at or past its lower edge.
      for (std::uint64_t r = y * in_h / out_h; r < in_h && r * out_h < (y + 1) * in_h; ++r) {
        const std::uint64_t wy = overlap(y * in_h, (y + 1) * in_h, r * out_h, (r + 1) * out_h);
        for (std::uint64_t j = x * in_w / out_w; j < in_w && j * out_w < (x + 1) * in_w; ++j) {
          const std::uint64_t w = wy * overlap(x * in_w, (x + 1) * in_w, j * out_w, (j + 1) * out_w);
          for (std::size_t c = 0; c < n; ++c) sum[c] += in.pixels[(r * in_w + j) * n + c] * w;
        }
      }
      for (std::size_t c = 0; c < n; ++c) {
        // Adding half the divisor before the integer division rounds halves up. Samples are single
        // bytes here, so this reference serves the 8-bit types only.
        out.pixels[(y * out_w + x) * n + c] = static_cast<std::uint8_t>((sum[c] + area / 2) / area);
      }
    }
  }
  return out;
}

TEST(ImageResize, AreaAveragingIsExact) {
  struct Row {
    std::uint32_t w, h, out_w, out_h;
    ColorType type;
  };
  // A 4000 x 3000 photo's ratio (5:2 both ways, at a quarter of the size to
  // keep the plain loops quick), odd ratios, a one-pixel strip, enlargements
  // (the second by whole factors, dividing by 1), and a strip so long that
  // its sums need 64 bits.
  for (const Row& row : std::vector<Row>{{1000, 750, 400, 300, ColorType::rgb8},
                                         {3001, 17, 1600, 9, ColorType::rgb8},
                                         {3300, 1, 1600, 1, ColorType::rgba8},
                                         {7, 5, 16, 11, ColorType::grey_alpha8},
                                         {3, 2, 6, 4, ColorType::grey8},
                                         {16777259, 1, 1600, 1, ColorType::grey8}}) {
    Image noise = image_detail::make_image(row.w, row.h, row.type);
    // A fixed seed makes the noise the same on each run, so a failure can be repeated. The
    // unsigned arithmetic is meant to wrap, and the top byte is used because the low bits of such
    // a generator repeat soon.
    std::uint32_t seed = 7;
    for (auto& sample : noise.pixels) {
      seed = seed * 1103515245u + 12345u;
      sample = static_cast<std::uint8_t>(seed >> 24);
    }
    const Image resized = resize_area(noise, row.out_w, row.out_h);
    ASSERT_EQ(resized.width, row.out_w);
    ASSERT_EQ(resized.height, row.out_h);
    ASSERT_EQ(resized.type, row.type);
    const Image expected = reference_area(noise, row.out_w, row.out_h);
    // Counted and checked once, so a wrong filter gives one failure per row and not one for each
    // sample.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) differing += resized.pixels[i] != expected.pixels[i];
    EXPECT_EQ(differing, 0u) << row.w << "x" << row.h << " -> " << row.out_w << "x" << row.out_h;
  }
}

TEST(ImageConvert, TransparencyIsSeenAtEightBits) {
  struct Row {
    ColorType type;
    std::uint16_t alpha;  // for the last pixel, at the type's depth
    bool transparent;
  };
  // 16-bit alpha is reduced by 257 and rounded: 65534 still gives 255 and counts as opaque, while
  // 65000 gives 253 and does not.
  for (const Row& row : std::vector<Row>{{ColorType::rgba8, 255, false},
                                         {ColorType::rgba8, 254, true},
                                         {ColorType::grey_alpha8, 0, true},
                                         {ColorType::rgba16, 65535, false},
                                         {ColorType::rgba16, 65534, false},  // 255 at 8 bits
                                         {ColorType::rgba16, 65000, true},
                                         {ColorType::rgb8, 0, false}}) {
    Image image = image_detail::make_image(3, 1, row.type);
    const std::size_t n = channel_count(row.type), b = bytes_per_sample(row.type);
    for (std::size_t p = 0; p < 3; ++p) {
      // Without an alpha channel there is nothing to set, and the image must count as opaque
      // whatever its samples hold.
      if (!has_alpha(row.type)) break;
      // Only the last pixel takes the row's alpha and the others are opaque, so a scan that stops
      // early misses it.
      const std::uint16_t a = p == 2 ? row.alpha : (b == 2 ? 65535 : 255);
      if (b == 2)
        std::memcpy(image.pixels.data() + (p * n + n - 1) * 2, &a, 2);
      else
        image.pixels[p * n + n - 1] = static_cast<std::uint8_t>(a);
    }
    EXPECT_EQ(has_transparent_pixel(image), row.transparent) << static_cast<int>(row.type) << " " << row.alpha;
  }
}

// Lanczos3 written out plainly in double precision: each target pixel sums
// every source pixel under the kernel of both axes, with the weights of
// each axis normalised, and is rounded and clamped once.
std::vector<std::pair<std::uint32_t, double>> lanczos_weights(std::uint32_t in, std::uint32_t out, std::uint32_t i) {
  // `scale` is the number of source pixels per target pixel. The kernel is stretched by it only
  // when reducing; when enlarging it keeps its width of three source pixels to each side.
  const double scale = static_cast<double>(in) / out, widen = std::max(scale, 1.0);
  // The target pixel's centre in source positions. From 4 pixels to 2, the first lies at 0.5 * 2 =
  // 1.0, the border between source pixels 0 and 1.
  const double centre = (i + 0.5) * scale;
  const auto kernel = [](double x) {
    // The value at zero is the limit of the quotient, which would otherwise be 0 / 0.
    const auto sinc = [](double v) { return v == 0.0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  };
  std::vector<std::pair<std::uint32_t, double>> weights;
  double sum = 0.0;
  for (std::uint32_t j = 0; j < in; ++j) {
    const double w = kernel((j + 0.5 - centre) / widen);
    if (w == 0.0) continue;
    weights.emplace_back(j, w);
    sum += w;
  }
  // Near the image's edge part of the kernel falls outside, and dividing by the sum actually
  // gathered keeps the brightness there.
  for (auto& entry : weights) entry.second /= sum;
  return weights;
}

Image reference_lanczos(const Image& in, std::uint32_t out_w, std::uint32_t out_h) {
  const std::size_t n = channel_count(in.type);
  Image out = image_detail::make_image(out_w, out_h, in.type);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    const auto wy = lanczos_weights(in.height, out_h, y);
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const auto wx = lanczos_weights(in.width, out_w, x);
      for (std::size_t c = 0; c < n; ++c) {
        double sum = 0.0;
        for (const auto& [r, a] : wy) {
          // Both axes are summed in one go, so nothing is rounded between them. This is slow,
          // which is why the pictures compared are small.
          for (const auto& [j, b] : wx) sum += a * b * in.pixels[(std::size_t{r} * in.width + j) * n + c];
        }
        out.pixels[(std::size_t{y} * out_w + x) * n + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0, 255.0));
      }
    }
  }
  return out;
}

TEST(ImageResize, LanczosMatchesADoublePrecisionReferenceAtHardEdges) {
  struct Row {
    std::uint32_t w, h, out_w, out_h;
    ColorType type;
  };
  // Black and white blocks and one-pixel lines, where the kernel's lobes
  // overshoot most: reductions (odd ratios and a photo's 4000 to 1920), an
  // enlargement, and one axis alone.
  for (const Row& row : std::vector<Row>{{101, 77, 37, 29, ColorType::rgb8},
                                         {250, 60, 120, 29, ColorType::rgba8},
                                         {13, 9, 40, 31, ColorType::grey8},
                                         {64, 40, 64, 11, ColorType::grey_alpha8}}) {
    Image edges = image_detail::make_image(row.w, row.h, row.type);
    const std::size_t n = channel_count(row.type);
    for (std::uint32_t y = 0; y < row.h; ++y) {
      for (std::uint32_t x = 0; x < row.w; ++x) {
        // Blocks of 7 by 5 pixels, crossed by white lines one pixel wide at every 11th column and
        // 13th row.
        const bool white = ((x / 7) + (y / 5)) % 2 == 0 || x % 11 == 0 || y % 13 == 0;
        for (std::size_t c = 0; c < n; ++c) {
          // The channels of a white pixel are 255, 215, 175 and 135, so mixed-up channels would
          // show. Alpha is treated like any other channel.
          edges.pixels[(std::size_t{y} * row.w + x) * n + c] = white ? static_cast<std::uint8_t>(255 - c * 40) : 0;
        }
      }
    }
    const Image resized = resize_lanczos3(edges, row.out_w, row.out_h);
    ASSERT_EQ(resized.width, row.out_w);
    ASSERT_EQ(resized.height, row.out_h);
    ASSERT_EQ(resized.type, row.type);
    const Image expected = reference_lanczos(edges, row.out_w, row.out_h);
    int worst = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
      // Widened to `int` first, so the difference may be negative before its size is taken.
      worst = std::max(worst, std::abs(int{resized.pixels[i]} - int{expected.pixels[i]}));
    }
    // One level of difference is allowed, for a resizer that rounds at other points than the
    // reference does.
    EXPECT_LE(worst, 1) << row.w << "x" << row.h << " -> " << row.out_w << "x" << row.out_h;
  }
  // Negative lobes and all, a flat colour stays exactly flat, at 8 and 16 bits.
  const Image flat = resize_lanczos3(solid(300, 200, {12, 34, 56, 78}), 97, 13);
  for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
    ASSERT_EQ((std::array{flat.pixels[i], flat.pixels[i + 1], flat.pixels[i + 2], flat.pixels[i + 3]}),
              (std::array<std::uint8_t, 4>{12, 34, 56, 78}));
  }
  Image deep = image_detail::make_image(50, 9, ColorType::grey16);
  // Every sample is 0x1234, low byte first. The check below puts the bytes together in the same
  // order.
  for (std::size_t i = 0; i < deep.pixels.size(); i += 2) deep.pixels[i] = 0x34, deep.pixels[i + 1] = 0x12;
  const Image deep_small = resize_lanczos3(deep, 7, 4);
  EXPECT_EQ(deep_small.type, ColorType::grey16);
  for (std::size_t i = 0; i < deep_small.pixels.size(); i += 2) {
    ASSERT_EQ(deep_small.pixels[i] | (deep_small.pixels[i + 1] << 8), 0x1234);
  }
}

TEST(ImageEncoders, WebpLosslessKeepsEveryPixelAndTheColourUnderTransparency) {
  Image rgba = pattern(7, 5, ColorType::rgba8);
  // Starts at the first alpha sample and moves on two pixels at a time.
  for (std::size_t i = 3; i < rgba.pixels.size(); i += 8) rgba.pixels[i] = 0;  // every other pixel invisible
  // A known colour under zero alpha. An encoder that may alter invisible pixels to save space
  // would change it and fail the comparison.
  rgba.pixels[0] = 10, rgba.pixels[1] = 20, rgba.pixels[2] = 30, rgba.pixels[3] = 0;
  for (const Image& original : {rgba, pattern(6, 4, ColorType::rgb8), pattern(3, 3, ColorType::grey_alpha16)}) {
    auto webp = encode_webp_lossless(original);
    ASSERT_TRUE(webp) << webp.error();
    auto decoded = decode_image(bytes_of(*webp), ImageFormat::webp);
    ASSERT_TRUE(decoded) << decoded.error();
    // WebP holds 8 bits per channel, so both sides are brought to that depth; the 16-bit original
    // loses its lower bits in the same way.
    EXPECT_EQ(to_rgba8(*decoded).pixels, to_rgba8(original).pixels) << static_cast<int>(original.type);
  }
}

TEST(ImageEncoders, BmpOfEveryColourTypeReadsBackHereAndInImageMagick) {
  const TempDir dir;
  for (ColorType type :
       {ColorType::grey8, ColorType::grey_alpha8, ColorType::rgb8, ColorType::rgba8, ColorType::grey16,
        ColorType::grey_alpha16, ColorType::rgb16, ColorType::rgba16, ColorType::rgb32f, ColorType::rgba32f}) {
    // An odd width, so rows need padding.
    const Image original = pattern(5, 3, type);
    auto bmp = encode_bmp(original);
    ASSERT_TRUE(bmp) << bmp.error();
    auto decoded = decode_image(bytes_of(*bmp), ImageFormat::bmp);
    ASSERT_TRUE(decoded) << decoded.error();
    // Alpha must neither appear nor vanish, which the comparison of pixels alone would not show
    // for a picture that is opaque throughout.
    EXPECT_EQ(has_alpha(decoded->type), has_alpha(type)) << static_cast<int>(type);
    EXPECT_EQ(to_rgba8(*decoded).pixels, to_rgba8(original).pixels) << static_cast<int>(type);

    const fs::path file = dir.write(fmt::format("{}.bmp", static_cast<int>(type)), *bmp);
    // Needs ImageMagick's `identify` on the machine. Its error output is joined to the normal one,
    // so a missing tool or a refused file shows in the failed comparison.
    const std::string command = fmt::format("identify -format '%w %h %A' '{}' 2>&1", file.string());
    // The deleter closes the pipe even when an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string said(256, '\0');
    // Cut to the number of bytes read, since the comparison below is exact. The format has no line
    // break, so none is expected.
    said.resize(std::fread(said.data(), 1, said.size(), pipe.get()));
    EXPECT_EQ(said, has_alpha(type) ? "5 3 True" : "5 3 False") << static_cast<int>(type);
  }
}

TEST(ImageEncoders, EveryEncoderRefusesAnEmptyImage) {
  // One has no width and the other no height, and neither has any pixels. Each encoder has to
  // return an error before it reads a row.
  for (const Image& empty : {Image{0, 4, ColorType::rgb8, {}}, Image{3, 0, ColorType::rgba8, {}}}) {
    EXPECT_FALSE(encode_jpeg(empty, 90));
    EXPECT_FALSE(encode_png(empty));
    EXPECT_FALSE(encode_webp_lossless(empty));
    EXPECT_FALSE(encode_bmp(empty));
  }
}

}  // namespace
}  // namespace velko
