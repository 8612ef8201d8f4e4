/*
 * Follows an SVG drawing on its way to a letter outline in millimetres: filled shapes are
 * collected, a background rectangle is dropped, the rest is scaled, turned upright and shrunk by
 * the wall to give the inner outline. Most tests run build_letter_outline on a small drawing and
 * compare areas, bounds or the error text; the others call the helpers for backgrounds, transforms
 * and cable notches directly.
 */
#include "corporeo/letter_outline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "corporeo/letter_bodies.hpp"
#include "corporeo/mesh_support.hpp"

namespace velko {
namespace {

using testing::rectangle;
using testing::ring;

std::string drawing(std::string_view body, std::string_view view_box = "0 0 150 50") {
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="{}">{}</svg>)", view_box, body);
}

// On failure the test is marked and an empty outline returned, so the caller goes on; an index
// into it needs at() or a size check first.
LetterOutline outline_of(const std::string& svg, const CorporeoParams& params = {}) {
  auto outline = build_letter_outline(svg, params);
  EXPECT_TRUE(outline.has_value()) << (outline ? "" : outline.error().text);
  return outline.value_or(LetterOutline{});
}

std::string error_of(const std::string& svg, const CorporeoParams& params = {}) {
  auto outline = build_letter_outline(svg, params);
  EXPECT_FALSE(outline.has_value());
  return outline ? "" : outline.error().text;
}

TEST(BackgroundRect, TheBoxTest) {
  const Bounds overall{0, 0, 100, 100};
  struct Case {
    Shapes element;
    bool background;
  };
  // Both sides of the element's box must nearly span the drawing: 96 % passes and 94 % of either
  // side fails, even when the other side is full.
  const Case cases[] = {
      {{{rectangle(0, 0, 100, 100), {}}}, true},
      {{{rectangle(2, 2, 98, 98), {}}}, true},    // 96 % of each side, 92.16 % of the area
      {{{rectangle(0, 3, 100, 97), {}}}, false},  // 94 % of the height
      {{{rectangle(0, 0, 94, 100), {}}}, false},
      {{{Contour{}, {}}}, false},  // no points
      {{}, false},
      // Holes do not count: a frame spanning the whole drawing is one.
      {{{rectangle(0, 0, 100, 100), {rectangle(1, 1, 99, 99)}}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_background_rect(c.element, overall, 100 * 100), c.background);
  EXPECT_FALSE(is_background_rect({{rectangle(0, 0, 100, 100), {}}}, overall, std::nan("")));
}

TEST(LetterOutline, BackgroundsAreDroppedOnlyBesideOtherShapes) {
  const std::string letters = R"(<path d="M10 10h20v30h-20z"/><path fill="#123" d="M50 10h20v30h-20z"/>)";
  struct Case {
    std::string body;
    double area;   // in drawing units² before scaling to 300 wide
    double width;  // of the letter in drawing units
  };
  // The two letters are 20 by 30 each, 1200 together, and span x from 10 to 70, so the scale is
  // 300 / 60 = 5 and the area 1200 * 25 = 30000. When every shape looks like a background, all are
  // kept, and two equal ones count once, 7500. In the last case the rectangle is 141 of 150 wide,
  // 94 %, so it stays and adds to the two small squares.
  const Case cases[] = {
      {R"(<rect width="150" height="50" fill="yellow"/>)" + letters, 1200, 60},
      {letters + R"(<rect x="-1" y="-1" width="152" height="52" fill="white"/>)", 1200, 60},
      {R"(<rect width="150" height="50"/>)", 7500, 150},
      {R"(<rect width="150" height="50"/><rect width="150" height="50"/>)", 7500, 150},
      {R"(<rect x="4.5" width="141" height="50"/>)" +
           std::string(R"(<path d="M0 0h1v1h-1z"/><path d="M149 49h1v1h-1z"/>)"),
       141 * 50 + 2, 150},
  };
  for (const auto& c : cases) {
    const LetterOutline outline = outline_of(drawing(c.body));
    const double scale = 300 / c.width;
    EXPECT_NEAR(total_area(outline.outline), c.area * scale * scale, 1e-6 * c.area * scale * scale) << c.body;
  }
}

TEST(LetterOutline, ScaledToTheWantedSizeAndUpright) {
  const std::string one = drawing(R"(<path d="M0 0H150V50H0Z"/>)");
  struct Case {
    std::string options;
    double width, height;
  };
  // The drawing is 150 by 50. One size scales both axes alike: a height of 200 is a factor of 4,
  // so 600 wide. Both sizes stretch each axis on its own, here by 2 and 4.
  const Case cases[] = {
      {R"({})", 300, 100},
      {R"({"ancho":300})", 300, 100},
      {R"({"alto":200})", 600, 200},
      {R"({"ancho":300,"alto":200})", 300, 200},
  };
  for (const auto& c : cases) {
    const LetterOutline outline = outline_of(one, read_corporeo_params(Json::parse(c.options)));
    EXPECT_NEAR(outline.bounds.min_x, 0, 1e-9) << c.options;
    EXPECT_NEAR(outline.bounds.min_y, 0, 1e-9) << c.options;
    EXPECT_NEAR(outline.bounds.max_x, c.width, 1e-6) << c.options;
    EXPECT_NEAR(outline.bounds.max_y, c.height, 1e-6) << c.options;
  }
  // A triangle pointing down on screen: its tip, the greatest y of the
  // drawing, ends at y = 0; its flat top at the greatest y.
  const LetterOutline tip = outline_of(drawing(R"(<path d="M0 0H150L75 50Z"/>)"));
  // A closed contour repeats its first point, so the tip may be met twice; at least one is asked
  // for.
  std::size_t at_bottom = 0;
  for (const Point& p : tip.outline.at(0).outer) {
    if (std::abs(p.y) < 1e-9) {
      ++at_bottom;
      EXPECT_NEAR(p.x, 150, 1e-6);
    }
  }
  EXPECT_GE(at_bottom, 1U);
}

TEST(LetterOutline, CountersAndTheWall) {
  // An O: a square ring 30 wide with a 10 mm counter after scaling to 300.
  const std::string o = drawing(R"(<path fill-rule="nonzero" d="M0 0H15V5H0Z M5 1.5V3.5H10V1.5Z"/>)", "0 0 15 5");
  // The scale is 300 / 15 = 20, so the counter runs from 100 to 200 across and, after the flip,
  // from 30 to 70 upwards. The wall takes 2 mm from the material on each side, so in the inner
  // outline the counter grows to start at 98 and end at 72.
  const LetterOutline outline = outline_of(o);
  ASSERT_EQ(outline.outline.size(), 1U);
  ASSERT_EQ(outline.outline[0].holes.size(), 1U);
  ASSERT_EQ(outline.inner.size(), 1U);
  ASSERT_EQ(outline.inner[0].holes.size(), 1U);
  const auto grown = outline_bounds({Shape{outline.inner[0].holes[0], {}}});
  EXPECT_NEAR(grown->min_x, 100 - 2, 1e-6);
  EXPECT_NEAR(grown->max_y, 70 + 2, 1e-6);

  // Limbs 3 mm wide: nothing is left inside a 2 mm wall; 0.8 mm passes.
  const std::string thin = drawing(R"(<path d="M0 0H3V100H0Z"/><path d="M0 97H60V100H0Z"/>)", "0 0 60 100");
  CorporeoParams params;
  // A width of 60 for a drawing 60 wide keeps the scale at 1. A 2 mm wall on both sides needs more
  // than 4 mm of limb; with 0.8 mm, 3 - 1.6 = 1.4 mm remain.
  params.ancho = 60;
  EXPECT_EQ(error_of(thin, params), "Con pared de 2 mm no queda lugar adentro: agrandá el cartel o afiná la pared");
  params.pared = 0.8;
  EXPECT_GT(total_area(outline_of(thin, params).inner), 0);
}

TEST(LetterOutline, DrawingsWithoutFilledArea) {
  const std::string message = "El SVG no tiene formas rellenas (si es texto, pasalo a curvas antes)";
  for (const std::string& body : {std::string(R"(<text x="10" y="20">Hola</text>)"),
                                  std::string(R"(<path fill="none" stroke="black" d="M0 0H150V50H0Z"/>)"),
                                  std::string(R"(<path d="M0 0L150 50"/><path d="M0 0H150"/>)"), std::string()}) {
    EXPECT_EQ(error_of(drawing(body)), message) << body;
  }
  const auto bad = build_letter_outline("not xml", {});
  ASSERT_FALSE(bad.has_value());
  // The flag tells the parser's own text, passed on as it is, from the messages written for the
  // user.
  EXPECT_TRUE(bad.error().parser);
  EXPECT_EQ(bad.error().text, "SVG data parsing failed cause syntax error at line 1, column 1");
}

TEST(TransformShapes, OffsetScaleAndClosing) {
  // The offset is subtracted before scaling: (2 - 1) * 10 = 10 and (4 - 1) * 20 = 60.
  EXPECT_EQ(transform_contour({{2, 4}}, 1, 10, 1, 20), (Contour{{10, 60}}));
  const Shape open{Contour{{0, 0}, {1, 0}, {1, 1}},
                   {Contour{{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.2}}, Contour{}}};
  // An open contour gains its first point again at the end, a closed one is left at its length,
  // and an empty hole stays in its place.
  const Shape moved = transform_shape(open, 0, 2, 0, 2);
  EXPECT_EQ(moved.outer, (Contour{{0, 0}, {2, 0}, {2, 2}, {0, 0}}));
  EXPECT_EQ(moved.holes[0].size(), 4U);
  EXPECT_TRUE(moved.holes[1].empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Shape odd{Contour{{nan, 0}, {1, 0}, {nan, 0}}, {}};
  // NaN is unequal to itself, so this contour never looks closed and gets a fourth point.
  EXPECT_EQ(transform_shape(odd, 0, 1, 0, 1).outer.size(), 4U);
  EXPECT_EQ(transform_shapes({open, open}, 0, 1, 0, 1).size(), 2U);
}

TEST(CableNotches, AtTheLowestPointOfEachPiece) {
  const Shapes pieces{{ring({{5, 0}, {9, 0}, {9, 10}, {5, 10}}), {}},
                      {Contour{}, {}},
                      {ring({{20, 5}, {30, -0.0}, {40, 0.0}, {30, 20}}), {}}};
  // The first piece has its lowest points at x = 5 and x = 9, and the notch is centred on 5: 3 to
  // each side gives 2 to 8, and it starts 1 below the edge so that it cuts through. The piece
  // without points gives no notch.
  const Shapes notches = collect_cable_notches(pieces, 3, 2);
  ASSERT_EQ(notches.size(), 2U);
  EXPECT_EQ(notches[0].outer, (Contour{{2, -1}, {8, -1}, {8, 6}, {2, 6}, {2, -1}}));
  EXPECT_TRUE(notches[0].holes.empty());
  // -0 comes before +0 in the total order.
  EXPECT_EQ(notches[1].outer[0], (Point{27, -1}));
}

}  // namespace
}  // namespace velko
