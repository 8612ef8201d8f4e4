#include "corporeo/polygons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "corporeo/mesh_support.hpp"
#include "corporeo/ring_simplify.hpp"

namespace velko {
namespace {

using testing::polygon;
using testing::rectangle;
using testing::ring;

TEST(Polygons, BooleansByTheEvenOddRule) {
  const Shapes a{{rectangle(0, 0, 2, 2), {}}};
  const Shapes b{{rectangle(1, 0, 3, 2), {}}};
  EXPECT_DOUBLE_EQ(total_area(union_shapes(a, b)), 6);
  EXPECT_DOUBLE_EQ(total_area(difference_shapes(a, b)), 2);
  EXPECT_DOUBLE_EQ(total_area(xor_shapes(a, b)), 4);
  // Two overlapping rings in one operand leave their overlap empty.
  const Shapes pair{{rectangle(0, 0, 2, 2), {}}, {rectangle(1, 0, 3, 2), {}}};
  EXPECT_DOUBLE_EQ(total_area(union_shapes(pair, {})), 4);
  // Every ring comes back closed.
  for (const auto& shape : union_shapes(a, b)) EXPECT_EQ(shape.outer.front(), shape.outer.back());
}

TEST(Polygons, NestedRingsGiveHolesAndIslands) {
  // Rings inside rings, whatever their directions: a square with a hole
  // holding an island.
  const Shapes rings{
      {rectangle(0, 0, 10, 10), {}}, {ring({{2, 2}, {2, 8}, {8, 8}, {8, 2}}), {}}, {rectangle(4, 4, 6, 6), {}}};
  const Shapes shapes = xor_shapes(rings, {});
  ASSERT_EQ(shapes.size(), 2U);
  EXPECT_EQ(shapes[0].holes.size() + shapes[1].holes.size(), 1U);
  EXPECT_DOUBLE_EQ(total_area(shapes), 100 - 36 + 4);
}

TEST(Polygons, ShrinkMovesOuterRingsInAndHolesOut) {
  const Shapes framed{{rectangle(0, 0, 20, 10), {rectangle(5, 3, 15, 7)}}};
  const Shapes inner = shrink_shapes(framed, 1);
  const auto box = outline_bounds(inner);
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->min_x, 1);
  EXPECT_DOUBLE_EQ(box->max_y, 9);
  // The hole grows by 1 with rounded corners: 10 x 4 plus the band and a
  // circle of radius 1 spread over its corners.
  ASSERT_EQ(inner.size(), 1U);
  ASSERT_EQ(inner[0].holes.size(), 1U);
  const double hole = std::abs(signed_area(inner[0].holes[0]));
  EXPECT_NEAR(hole, 40 + 2 * (10 + 4) + M_PI, 0.01);
  // A ring given clockwise still shrinks.
  const Shapes clockwise{{ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), {}}};
  EXPECT_NEAR(total_area(shrink_shapes(clockwise, 1)), 64, 1e-6);
  // Nothing left of parts narrower than twice the distance; 0 copies.
  EXPECT_TRUE(shrink_shapes({{rectangle(0, 0, 3, 50), {}}}, 2).empty());
  EXPECT_EQ(shrink_shapes(framed, 0), framed);
}

TEST(Polygons, ArcStepsStayWithinTheLimit) {
  // An outer ring with a notch (a reflex corner) and a hole with sharp
  // corners: the offset lays arcs of radius `distance` there, and every
  // chord of them spans at most 0.2 radians. The straight edges are all
  // longer than half the largest distance.
  const Shapes shapes{{ring({{0, 0}, {100, 0}, {100, 100}, {50, 40}, {0, 100}}), {polygon(50, 22, 8, 3, true)}}};
  for (const double distance : {0.8, 2.0, 4.0}) {
    const Shapes inner = shrink_shapes(shapes, distance);
    ASSERT_EQ(inner.size(), 1U);
    std::size_t arc_chords = 0;
    for (const Contour* contour : {&inner[0].outer, &inner[0].holes.at(0)}) {
      for (std::size_t i = 0; i + 1 < contour->size(); ++i) {
        const double chord = std::hypot((*contour)[i + 1].x - (*contour)[i].x, (*contour)[i + 1].y - (*contour)[i].y);
        if (chord >= distance / 2) continue;
        ++arc_chords;
        EXPECT_LE(chord, 2 * distance * std::sin(kMaxArcStep / 2) + 1e-6) << distance;
      }
    }
    EXPECT_GT(arc_chords, 20U);
  }
}

TEST(SimplifyRing, DropsOnlyWhatLiesWithinTheTolerance) {
  // A square drawn with a point every 0.001 along its sides, one side bent
  // out by 0.004 in its middle and another by 0.02.
  Contour fine;
  for (int i = 0; i < 1000; ++i) fine.push_back({i / 1000.0, i == 500 ? -0.004 : 0.0});
  for (int i = 0; i < 1000; ++i) fine.push_back({1, i / 1000.0});
  for (int i = 0; i < 1000; ++i) fine.push_back({1 - i / 1000.0, i == 500 ? 1.02 : 1.0});
  for (int i = 0; i < 1000; ++i) fine.push_back({0, 1 - i / 1000.0});
  fine.push_back(fine.front());
  const auto distance_to = [](Point p, const Contour& c) {
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
      const Point a = c[i], b = c[i + 1];
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
    }
    return best;
  };
  const auto contains = [](const Contour& c, Point p) { return std::find(c.begin(), c.end(), p) != c.end(); };
  for (const double tolerance : {0.001, 0.005}) {
    const Contour simple = simplify_ring(fine, tolerance);
    EXPECT_EQ(simple.front(), simple.back());
    EXPECT_LT(simple.size(), 12U) << tolerance;
    for (const Point p : fine) EXPECT_LE(distance_to(p, simple), tolerance) << p.x << ' ' << p.y;
    for (const Point corner : {Point{1, 0}, Point{1, 1}, Point{0, 1}, Point{0.5, 1.02}}) {
      EXPECT_TRUE(contains(simple, corner)) << tolerance;
    }
    EXPECT_EQ(contains(simple, Point{0.5, -0.004}), tolerance < 0.004) << tolerance;
  }
  // Short rings and open ones come back as they are.
  const Contour triangle = ring({{0, 0}, {1, 0}, {0, 1}});
  EXPECT_EQ(simplify_ring(triangle, 10), triangle);
  const Contour open{{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(simplify_ring(open, 10), open);
}

}  // namespace
}  // namespace velko
