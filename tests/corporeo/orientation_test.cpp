/*
 * Checks that the side of a line is decided exactly and that point-in-ring tests treat edges as a
 * case of their own. The points are chosen so that the true answer is known without the function
 * under test, even where rounding would hide it.
 */
#include "corporeo/orientation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velko {
namespace {

TEST(Orient2d, DecidesTheSideOfALine) {
  EXPECT_EQ(orient2d({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(orient2d({0, 0}, {1, 0}, {0, -1}), -1);
  EXPECT_EQ(orient2d({0, 0}, {1, 0}, {5, 0}), 0);
  // Two equal points define no line, and the answer is 0 whatever the third point is.
  EXPECT_EQ(orient2d({1, 1}, {1, 1}, {3, 7}), 0);
}

TEST(Orient2d, CollinearPointsFarFromTheOriginGiveZero) {
  // Exactly collinear triples with large or inexact coordinates, and a point
  // one unit in the last place off such a line.
  struct Case {
    Point a, b, c;
  };
  const double big = 1e15;
  const Case cases[] = {
      {{big, big}, {big + 1, big + 1}, {big + 2.5, big + 2.5}},
      {{0.1, 0.1}, {0.3, 0.3}, {1e8 + 0.125, 1e8 + 0.125}},
      {{12345678.25, -3.5}, {12345679.25, -2.5}, {-87654321.75, -100000003.5}},
  };
  for (const auto& c : cases) {
    // Rotating the three points keeps the orientation, so each order must give 0 as well, although
    // the rounding differs.
    EXPECT_EQ(orient2d(c.a, c.b, c.c), 0) << c.a.x;
    EXPECT_EQ(orient2d(c.b, c.c, c.a), 0);
    EXPECT_EQ(orient2d(c.c, c.a, c.b), 0);
  }
  const Point a{big, big}, b{big + 1, big + 1};
  // Doubles near 1e15 are 0.125 apart, so this point lies 0.125 above the line. Swapping the ends
  // of the line must flip the sign.
  const Point off{big + 2.5, std::nextafter(big + 2.5, 2 * big)};
  EXPECT_EQ(orient2d(a, b, off), 1);
  EXPECT_EQ(orient2d(b, a, off), -1);
}

TEST(Orient2d, ASmallStepOffALineIsSeen) {
  // The classic near-degenerate grid: points on y = x shifted by one unit in
  // the last place, where a plain determinant gets signs wrong.
  const Point a{12, 12};
  const Point b{24, 24};
  int wrong = 0;
  for (int i = 0; i < 64; ++i) {
    double x = 0.5;
    for (int k = 0; k < i; ++k) x = std::nextafter(x, 1.0);
    for (int j = 0; j < 64; ++j) {
      double y = 0.5;
      for (int k = 0; k < j; ++k) y = std::nextafter(y, 1.0);
      // The line from a to b is y = x, so comparing the coordinates gives the exact answer.
      const int expected = y > x ? 1 : (y < x ? -1 : 0);
      // Counted rather than asserted, so a failure gives one number and not up to 4096 messages.
      if (orient2d(a, b, {x, y}) != expected) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PointInContour, WindingWithEdgesAsBoundary) {
  const Contour square{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  const Contour clockwise{{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}};
  struct Case {
    Point p;
    Containment expected;
  };
  const Case cases[] = {
      {{2, 2}, Containment::inside},   {{5, 2}, Containment::outside},         {{2, 0}, Containment::boundary},
      {{0, 0}, Containment::boundary}, {{4, 2}, Containment::boundary},        {{2, 4}, Containment::boundary},
      {{-1, 0}, Containment::outside}, {{2, 4.0000001}, Containment::outside},
  };
  // (-1, 0) lies on the line of the bottom edge but beyond its end, so it is outside. Each point
  // must give the same answer for both directions of the ring.
  for (const auto& c : cases) {
    EXPECT_EQ(point_in_contour(c.p, square), c.expected) << c.p.x << "," << c.p.y;
    EXPECT_EQ(point_in_contour(c.p, clockwise), c.expected) << c.p.x << "," << c.p.y;
  }
  EXPECT_EQ(point_in_contour({0, 0}, Contour{}), Containment::outside);
  // A ring of one point has no inside: that point is its boundary and other points are outside.
  EXPECT_EQ(point_in_contour({1, 1}, Contour{{1, 1}}), Containment::boundary);
  EXPECT_EQ(point_in_contour({1, 2}, Contour{{1, 1}}), Containment::outside);
}

}  // namespace
}  // namespace velko
