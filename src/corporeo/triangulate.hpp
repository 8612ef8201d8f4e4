#pragma once
// Ear clipping of a shape with holes on exactly its stored vertices.

#include <cstdint>
#include <vector>

#include "corporeo/shapes.hpp"

namespace velko {

struct Triangulation {
  // The outer ring's points, then each hole's, without the closing repeats.
  std::vector<Point> vertices;
  // Three indices per triangle, each counter-clockwise, or for a flat one in
  // the order of the ring it was cut from, so that neighbouring triangles
  // always run their shared edge in opposite directions.
  std::vector<std::uint32_t> indices;
};

// Holes are joined to the outer ring by bridges, which repeats two vertices
// per hole: n vertices and h holes give n + 2h - 2 triangles. Collinear and
// repeated vertices are kept, rings may touch, and every vertex ends in some
// triangle; a ring that leaves no proper ear is still cut to the end.
Triangulation triangulate_shape(const Shape& shape);

}  // namespace velko
