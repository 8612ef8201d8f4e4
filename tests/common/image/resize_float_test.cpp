// The triangle filter through float32: the vertical pass first, nothing
// rounded between the passes, halves away from zero at the end.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/image/image.hpp"

namespace velko {
namespace {

Image grey8(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  return Image{width, height, ColorType::grey8, std::move(pixels)};
}

Image grey16(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& samples) {
  Image image{width, height, ColorType::grey16, std::vector<std::uint8_t>(samples.size() * 2)};
  std::memcpy(image.pixels.data(), samples.data(), image.pixels.size());
  return image;
}

std::vector<std::uint16_t> samples16(const Image& image) {
  std::vector<std::uint16_t> out(image.pixels.size() / 2);
  std::memcpy(out.data(), image.pixels.data(), image.pixels.size());
  return out;
}

TEST(ResizeTriangleFloat, HandComputedWeights) {
  struct Case {
    const char* what;
    Image in;
    std::uint32_t width, height;
    std::vector<std::uint8_t> out;
  };
  // 4 -> 2: weights 0.75, 0.75, 0.25 of 1.75 around each target; 2 -> 4:
  // a, 0.75a + 0.25b, 0.25a + 0.75b, b.
  const std::vector<Case> cases{
      {"4 to 2 across", grey8(4, 1, {0, 100, 200, 255}), 2, 1, {71, 209}},
      {"4 to 2 down", grey8(1, 4, {0, 100, 200, 255}), 1, 2, {71, 209}},
      {"2 to 4 across", grey8(2, 1, {10, 13}), 4, 1, {10, 11, 12, 13}},
      {"2 to 4 down", grey8(1, 2, {10, 13}), 1, 4, {10, 11, 12, 13}},
      {"a half rounds away from zero", grey8(2, 1, {0, 1}), 1, 1, {1}},
  };
  for (const Case& c : cases) {
    const Image out = resize_triangle_float(c.in, c.width, c.height);
    EXPECT_EQ(out.width, c.width) << c.what;
    EXPECT_EQ(out.height, c.height) << c.what;
    EXPECT_EQ(out.pixels, c.out) << c.what;
  }
}

TEST(ResizeTriangleFloat, NothingIsRoundedBetweenThePasses) {
  // The exact mean of 0, 1, 0, 0 is 0.25. Rounding the first pass gives a
  // row of 0.5, kept as 1, and a mean of 1 after the second.
  const Image square = grey8(2, 2, {0, 1, 0, 0});
  EXPECT_EQ(resize_triangle_float(square, 1, 1).pixels, (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(resize_triangle(square, 1, 1).pixels, (std::vector<std::uint8_t>{1}));
}

TEST(ResizeTriangleFloat, KeepsThePixelFormatAndClampsToItsRange) {
  const Image deep = resize_triangle_float(grey16(4, 1, {0, 1000, 2000, 65535}), 2, 1);
  EXPECT_EQ(deep.type, ColorType::grey16);
  EXPECT_EQ(samples16(deep), (std::vector<std::uint16_t>{714, 29086}));

  // Floats beyond 0..1 come back inside it.
  Image floats{2, 1, ColorType::rgb32f, std::vector<std::uint8_t>(2 * 3 * 4)};
  const float values[6] = {2.0f, -1.0f, 0.5f, 2.0f, -1.0f, 0.5f};
  std::memcpy(floats.pixels.data(), values, sizeof values);
  const Image wide = resize_triangle_float(floats, 3, 1);
  ASSERT_EQ(wide.pixels.size(), 3u * 3 * 4);
  float got[9];
  std::memcpy(got, wide.pixels.data(), sizeof got);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(got[p * 3], 1.0f);
    EXPECT_EQ(got[p * 3 + 1], 0.0f);
    EXPECT_FLOAT_EQ(got[p * 3 + 2], 0.5f);
  }
}

TEST(ResizeTriangleFloat, TheSameSizeIsACopy) {
  Image rgb{3, 2, ColorType::rgb8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
  const Image same = resize_triangle_float(rgb, 3, 2);
  EXPECT_EQ(same.pixels, rgb.pixels);
  EXPECT_EQ(same.type, rgb.type);
  // A uniform picture stays uniform through any stretch.
  Image uniform{5, 7, ColorType::rgba8, {}};
  for (int i = 0; i < 35; ++i) uniform.pixels.insert(uniform.pixels.end(), {200, 10, 10, 50});
  const Image stretched = resize_triangle_float(uniform, 1024, 1024);
  for (std::size_t i = 0; i < stretched.pixels.size(); i += 4) {
    ASSERT_EQ(stretched.pixels[i], 200);
    ASSERT_EQ(stretched.pixels[i + 1], 10);
    ASSERT_EQ(stretched.pixels[i + 3], 50);
  }
}

}  // namespace
}  // namespace velko
