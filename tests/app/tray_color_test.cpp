/*
 * Runs two tables through the tray icon's colour code: texts through parse_tray_color and single
 * pixels through recolor_icon_pixels. A text row expects either three bytes or an error text, and
 * the empty optional decides which is checked. Rows share no state, and a failure prints the row's
 * input.
 */
#include <gtest/gtest.h>

#include "app/tray_color.hpp"

namespace velko {
namespace {

TEST(TrayColor, ParsingTable) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint8_t, 3>> color;
    const char* error;
  };
  // Leading hashes are dropped, even two, and six bytes must remain. A pair may carry a plus sign,
  // so "+f" reads as 15. The last literal is split because the \xB1 escape would otherwise swallow
  // the hex digits e0.
  const Case cases[] = {
      {"#1f6fe0", std::array<std::uint8_t, 3>{31, 111, 224}, nullptr},
      {"##EF4444", std::array<std::uint8_t, 3>{239, 68, 68}, nullptr},
      {"ef4444", std::array<std::uint8_t, 3>{239, 68, 68}, nullptr},
      {"+f0000", std::array<std::uint8_t, 3>{15, 0, 0}, nullptr},
      {"#fff", std::nullopt, "color inválido"},
      {"#1f6fe0a", std::nullopt, "color inválido"},
      {"#zz6fe0", std::nullopt, "invalid digit found in string"},
      {"#1f6fe-", std::nullopt, "invalid digit found in string"},
      {"#1f\xC3\xB1"
       "e0",
       std::nullopt, "invalid digit found in string"},  // six bytes, one of them two wide
  };
  for (const auto& c : cases) {
    auto parsed = parse_tray_color(c.text);
    if (c.color) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.color) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(TrayColor, RecolouringTable) {
  struct Case {
    std::array<std::uint8_t, 4> pixel;
    std::array<std::uint8_t, 3> color;
    std::array<std::uint8_t, 4> expected;
  };
  // The changed rows fit the new colour scaled by the pixel's luma (weights 0.299, 0.587, 0.114)
  // over the default blue's, about 100, with the fraction cut: 0,0,255 has luma 29, so 255 becomes
  // 74.
  const Case cases[] = {
      {{31, 111, 224, 255}, {31, 111, 224}, {31, 111, 224, 255}},   // the default blue stays itself
      {{31, 111, 224, 128}, {239, 68, 68}, {239, 68, 68, 128}},     // takes the colour, keeps alpha
      {{200, 0, 200, 255}, {0, 255, 0}, {0, 210, 0, 255}},          // red equal to blue changes
      {{200, 0, 199, 255}, {0, 255, 0}, {200, 0, 199, 255}},        // reddish stays
      {{10, 10, 20, 255}, {239, 68, 68}, {26, 7, 7, 255}},          // saturated dark blue changes
      {{200, 200, 220, 255}, {239, 68, 68}, {200, 200, 220, 255}},  // nearly grey stays
      {{0, 0, 0, 0}, {239, 68, 68}, {0, 0, 0, 0}},                  // black stays
      {{0, 0, 255, 255}, {255, 255, 255}, {74, 74, 74, 255}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pixels(c.pixel.begin(), c.pixel.end());
    pixels.push_back(9);  // a partial pixel at the end is left alone
    recolor_icon_pixels(pixels, c.color);
    // The casts make the channels print as numbers, not characters.
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4),
              std::vector<std::uint8_t>(c.expected.begin(), c.expected.end()))
        << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
    EXPECT_EQ(pixels[4], 9);
  }
}

}  // namespace
}  // namespace velko
