#include "corporeo/hole_spots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "corporeo/mesh.hpp"
#include "corporeo/mesh_support.hpp"
#include "corporeo/orientation.hpp"
#include "corporeo/polygons.hpp"

namespace velko {
namespace {

using testing::polygon;
using testing::rectangle;
using testing::ring;

// The search as plainly as it can be written: every grid point tested
// against every ring, its depth from a pass over every edge.
std::vector<HoleSpot> plain_search(const Shapes& shapes, std::size_t count, double clearance) {
  const auto nearest = [](Point p, const Contour& contour, double best) {
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
      const Point a = contour[i], b = contour[i + 1];
      const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
      const double t = std::clamp(length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0, 0.0, 1.0);
      best = std::min(best, std::sqrt(std::pow(a.x + t * dx - p.x, 2) + std::pow(a.y + t * dy - p.y, 2)));
    }
    return best;
  };
  std::vector<HoleSpot> spots;
  for (const Shape& shape : shapes) {
    const auto box = contour_bounds(shape.outer);
    if (!box) continue;
    const double extent = std::max(box->width(), box->height());
    const double step = std::max(extent / 60, 0.4);
    std::vector<HoleSpot> found;
    for (double y = box->min_y + step / 2; y < box->max_y; y += step) {
      for (double x = box->min_x + step / 2; x < box->max_x; x += step) {
        if (point_in_contour({x, y}, shape.outer) != Containment::inside) continue;
        bool in_hole = false;
        for (const auto& hole : shape.holes)
          in_hole = in_hole || point_in_contour({x, y}, hole) != Containment::outside;
        if (in_hole) continue;
        double depth = nearest({x, y}, shape.outer, std::numeric_limits<double>::max());
        for (const auto& hole : shape.holes) depth = nearest({x, y}, hole, depth);
        if (depth >= clearance) found.push_back({x, y, depth});
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const HoleSpot& a, const HoleSpot& b) { return a.depth > b.depth; });
    const std::size_t first = spots.size();
    for (const HoleSpot& spot : found) {
      if (spots.size() - first >= count) break;
      if (spots.size() > first && !(std::hypot(spot.x - spots[first].x, spot.y - spots[first].y) > extent / 3))
        continue;
      spots.push_back(spot);
    }
  }
  return spots;
}

TEST(FindHoleSpots, ThirtyMillimetreSquare) {
  const Shapes square{{rectangle(0, 0, 30, 30), {}}};
  EXPECT_EQ(find_hole_spots(square, 1, 6), (std::vector<HoleSpot>{{14.75, 14.75, 14.75}}));
  EXPECT_EQ(find_hole_spots(square, 2, 6), (std::vector<HoleSpot>{{14.75, 14.75, 14.75}, {22.25, 7.75, 7.75}}));
  EXPECT_TRUE(find_hole_spots(square, 0, 6).empty());
}

TEST(FindHoleSpots, ShapesInOrderAndThoseWithoutRoom) {
  const Shapes shapes{
      {Contour{}, {}},                         // no points
      {ring({{0, 0}, {10, 0}, {20, 0}}), {}},  // flat
      {rectangle(0, 0, 4, 40), {}},            // narrower than twice the clearance
      {rectangle(100, 0, 130, 30), {}},        // the square, moved
      circle_polygon(200, 0, 5).front(),       // small disc: one spot only
  };
  const auto spots = find_hole_spots(shapes, 2, 2.5);
  ASSERT_EQ(spots.size(), 3U);
  EXPECT_EQ(spots[0].x, 114.75);
  EXPECT_GE(spots[0].depth, spots[1].depth);
  EXPECT_GT(spots[2].x, 195);
  for (const auto& spot : spots) EXPECT_GE(spot.depth, 2.5);
}

TEST(FindHoleSpots, EdgesAndHolesAreNeverCandidates) {
  // Grid step 0.5 from 0.25: the vertical edges at x = 10.25 and the hole's
  // edge at y = 5.25 lie exactly on grid lines.
  const Shapes shapes{{ring({{0, 0}, {10.25, 0}, {10.25, 30}, {0, 30}}), {rectangle(2, 5.25, 8, 24.75)}}};
  for (const auto& spot : find_hole_spots(shapes, 2, 0)) {
    EXPECT_NE(spot.x, 10.25);
    EXPECT_NE(spot.y, 5.25);
    const bool in_hole = spot.x >= 2 && spot.x <= 8 && spot.y >= 5.25 && spot.y <= 24.75;
    EXPECT_FALSE(in_hole) << spot.x << "," << spot.y;
    EXPECT_GT(spot.depth, 0);
  }
  // A deep hole inside a thin frame: no spot inside the hole however deep.
  const Shapes frame{{rectangle(0, 0, 40, 40), {rectangle(1, 1, 39, 39)}}};
  EXPECT_TRUE(find_hole_spots(frame, 1, 0.6).empty());
}

TEST(FindHoleSpots, TheSameAsThePlainSearch) {
  // The search files edges by position and sets aside those a row cannot
  // cross; what it finds must not change.
  std::mt19937 random(77);
  std::uniform_real_distribution<double> place(0, 100);
  std::uniform_real_distribution<double> size(1, 30);
  std::uniform_int_distribution<int> sides(3, 64);
  for (int round = 0; round < 8; ++round) {
    Shapes all;
    for (int i = 0; i < 2 + round; ++i) {
      const double x = place(random), y = place(random), r = size(random);
      Shape piece{polygon(x, y, r, sides(random)), {}};
      if (random() % 2) piece.holes.push_back(polygon(x + r * 0.2, y, r * 0.6, sides(random), true));
      all = union_shapes(all, {piece});
    }
    for (const double clearance : {0.0, 4.0}) {
      EXPECT_EQ(find_hole_spots(all, 2, clearance), plain_search(all, 2, clearance)) << round;
    }
  }
}

}  // namespace
}  // namespace velko
