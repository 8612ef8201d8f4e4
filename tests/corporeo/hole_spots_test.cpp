#include "corporeo/hole_spots.hpp"

#include <gtest/gtest.h>

#include "corporeo/mesh.hpp"
#include "corporeo/mesh_support.hpp"

namespace velko {
namespace {

using testing::rectangle;
using testing::ring;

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

}  // namespace
}  // namespace velko
