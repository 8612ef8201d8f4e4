/*
 * Checks that shapes with holes are cut into triangles that cover them exactly and extrude into
 * closed solids. Hand-made awkward rings and seeded random unions both go through expect_sound(),
 * which compares the triangles with the shape's area and the solid's volume with area times
 * height. Rings that cross themselves or overlap have no such area to compare, so for them the
 * count and, in one case, the range of the indices are checked.
 */
#include "corporeo/triangulate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "corporeo/mesh.hpp"
#include "corporeo/mesh_support.hpp"
#include "corporeo/polygons.hpp"

namespace velko {
namespace {

using testing::measure;
using testing::polygon;
using testing::rectangle;
using testing::ring;

// Number of different positions in the ring: a closed contour repeats its first point at the end,
// and that copy is not a vertex of its own. An empty contour gives 0.
std::size_t stored(const Contour& contour) {
  return contour.size() > 1 && contour.front() == contour.back() ? contour.size() - 1 : contour.size();
}

// Signed area, half the cross product of two sides: (0, 0), (1, 0), (0, 1) gives +0.5 and the
// reverse order -0.5. k is the place of the triangle's first index, a multiple of 3.
double triangle_area(const Triangulation& cut, std::size_t k) {
  const Point a = cut.vertices[cut.indices[k]];
  const Point b = cut.vertices[cut.indices[k + 1]];
  const Point c = cut.vertices[cut.indices[k + 2]];
  return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
}

// What every triangulation must give: n + 2h - 2 triangles with indices in
// range, none turned over, covering exactly the shape's area, and an
// extruded solid whose every edge meets its reverse.
void expect_sound(const Shape& shape, const std::string& label) {
  std::size_t n = stored(shape.outer);
  std::size_t holes = 0;
  for (const auto& hole : shape.holes) {
    n += stored(hole);
    // An empty hole needs no bridge to the outer ring, so it must not raise the expected count.
    if (stored(hole) > 0) ++holes;
  }
  const Triangulation cut = triangulate_shape(shape);
  ASSERT_EQ(cut.vertices.size(), n) << label;
  // Each hole adds its own vertices and two triangles more: a square with a square hole has 8 + 2
  // - 2 = 8 triangles.
  ASSERT_EQ(cut.indices.size(), 3 * (n + 2 * holes - 2)) << label;
  double covered = 0;
  double turned = 0;
  for (std::size_t k = 0; k < cut.indices.size(); k += 3) {
    for (std::size_t i = 0; i < 3; ++i) ASSERT_LT(cut.indices[k + i], n) << label;
    const double area = triangle_area(cut, k);
    // Absolute areas are summed so that a turned triangle cannot cancel an overlap; the turned
    // ones are summed apart. Together the two sums rule out gaps, overlaps and flips.
    covered += std::abs(area);
    if (area < 0) turned -= area;
  }
  const double area = shape_area(shape);
  EXPECT_NEAR(covered, area, 1e-9 * std::max(1.0, area)) << label;
  EXPECT_NEAR(turned, 0, 1e-9 * std::max(1.0, area)) << label;
  Mesh mesh;
  extrude_shapes({shape}, 0, 3, mesh);
  const MeshReport report = measure(mesh);
  EXPECT_EQ(report.unpaired_edges, 0U) << label;
  // The STL holds 32-bit coordinates: each point may move by some 1e-5 mm.
  double perimeter = 0;
  const auto add_perimeter = [&](const Contour& contour) {
    // Relies on the ring repeating its first point, as no closing side is added here.
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
      perimeter += std::hypot(contour[i + 1].x - contour[i].x, contour[i + 1].y - contour[i].y);
    }
  };
  add_perimeter(shape.outer);
  for (const auto& hole : shape.holes) add_perimeter(hole);
  // The slack is the wall area, height 3 times perimeter, times a shift of 2e-5. A unit square
  // gets 3 * 4 * 2e-5 = 0.00024.
  EXPECT_NEAR(report.volume, 3 * area, 3 * perimeter * 2e-5 + 1e-9) << label;
}

TEST(Triangulate, HandMadeCases) {
  struct Case {
    std::string label;
    Shape shape;
  };
  // Repeated points and points on one line are counted as vertices too, so flat triangles of area
  // 0 are accepted.
  const Case cases[] = {
      {"triangle", {ring({{0, 0}, {1, 0}, {0, 1}}), {}}},
      {"clockwise square", {ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), {}}},
      {"comb", {ring({{0, 0}, {10, 0}, {10, 5}, {9, 1}, {8, 5}, {7, 1}, {6, 5}, {5, 1}, {4, 5}, {3, 1}, {0, 5}}), {}}},
      {"collinear runs", {ring({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}), {}}},
      {"repeated vertices", {ring({{0, 0}, {0, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}}), {}}},
      {"two holes side by side",
       {rectangle(0, 0, 10, 4), {polygon(2.5, 2, 1, 12, true), polygon(7.5, 2, 1, 12, true)}}},
      {"holes in one column",
       {rectangle(0, 0, 4, 10), {rectangle(1, 1, 3, 3), rectangle(1, 4, 3, 6), rectangle(1, 7, 3, 9)}}},
      {"hole touching the outer ring at a vertex", {rectangle(0, 0, 4, 4), {ring({{0, 0}, {2, 1}, {1, 2}})}}},
      {"hole touching the middle of an edge", {rectangle(0, 0, 4, 4), {ring({{0, 2}, {2, 1}, {2, 3}})}}},
      {"two holes touching each other",
       {rectangle(0, 0, 6, 4), {ring({{1, 1}, {1, 3}, {3, 2}}), ring({{3, 2}, {5, 3}, {5, 1}})}}},
      {"ring touching itself", {ring({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}), {}}},
      {"empty hole", {rectangle(0, 0, 1, 1), {Contour{}}}},
  };
  for (const auto& c : cases) expect_sound(c.shape, c.label);
}

TEST(Triangulate, NeverStuckOnWhatNoEarFits) {
  // A bow tie crosses itself: there is no proper ear, yet every vertex ends
  // in a triangle and the count holds.
  const Shape bow{ring({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), {}};
  const Triangulation cut = triangulate_shape(bow);
  EXPECT_EQ(cut.indices.size(), 3U * 2U);
  for (const auto index : cut.indices) EXPECT_LT(index, 4U);
  const Shape overlapping{rectangle(0, 0, 2, 2), {rectangle(1, 1, 3, 3)}};
  // Eight vertices and one hole; the hole sticks out of the square, so the count is compared and
  // the area is not.
  EXPECT_EQ(triangulate_shape(overlapping).indices.size(), 3U * (8 + 2 - 2));
}

TEST(Triangulate, UnionsOfRandomDiscsAndRings) {
  // The fixed seed lets a failing round be run again, given the same standard library.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> place(0, 100);
  std::uniform_real_distribution<double> size(3, 25);
  std::uniform_int_distribution<int> sides(3, 48);
  std::size_t shapes_seen = 0;
  std::size_t holes_seen = 0;
  for (int round = 0; round < 40; ++round) {
    Shapes all;
    const int count = 2 + round % 9;
    for (int i = 0; i < count; ++i) {
      // Separate statements fix the order of the draws; as arguments of one call their order would
      // be up to the compiler, and other shapes would come out.
      const double x = place(random);
      const double y = place(random);
      const double r = size(random);
      Shape piece{polygon(x, y, r, sides(random)), {}};
      if (random() % 2 == 0) piece.holes.push_back(polygon(x + r * 0.1, y, r * 0.5, sides(random), true));
      all = union_shapes(all, {piece});
    }
    for (const Shape& shape : all) {
      ++shapes_seen;
      holes_seen += shape.holes.size();
      expect_sound(shape, "round " + std::to_string(round));
    }
    // The same pieces shrunk: arcs and narrow necks.
    for (const Shape& shape : shrink_shapes(all, 1.5)) expect_sound(shape, "shrunk round " + std::to_string(round));
  }
  // Guards against an empty test: if the unions came out with few shapes or holes, the loops above
  // would pass without checking much.
  EXPECT_GT(shapes_seen, 40U);
  EXPECT_GT(holes_seen, 40U);
}

}  // namespace
}  // namespace velko
