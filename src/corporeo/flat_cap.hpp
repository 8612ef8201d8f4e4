#pragma once
// The cap of an extruded shape in the coordinates the STL file holds (32-bit
// floats): its triangles without any of zero area, and the edges of its rim
// the walls stand on, so that caps and walls always meet edge to edge.

#include <array>
#include <cstdint>
#include <vector>

#include "corporeo/triangulate.hpp"

namespace velko {

struct FlatCap {
  // Distinct points, as written.
  std::vector<std::array<float, 2>> points;
  // Each counter-clockwise with an area above zero.
  std::vector<std::array<std::uint32_t, 3>> triangles;
  // The rim: every directed edge of the triangles that no other triangle
  // runs back, as many times as it is left over; each point has as many rim
  // edges leaving it as reaching it.
  std::vector<std::array<std::uint32_t, 2>> rim;
};

// Rounds the triangulation's points to floats and merges those that meet.
// A triangle left without area is dropped; where its middle point stood on
// the edge of a neighbour, that neighbour is split at the point, so no edge
// is left with a point on it that only one side knows. When the triangles
// add up to a negative area (a ring read the wrong way round) each is turned.
FlatCap flat_cap(const Triangulation& cut);

}  // namespace velko
