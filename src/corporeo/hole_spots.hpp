#pragma once
// Spots well inside the pieces of a letter, for holes and spacers.

#include <cstddef>
#include <vector>

#include "corporeo/shapes.hpp"

namespace velko {

struct HoleSpot {
  double x = 0;
  double y = 0;
  double depth = 0;  // distance to the nearest edge of its shape
  bool operator==(const HoleSpot&) const = default;
};

// For each shape in order: a grid of at most 60 by 60 points over its outer
// ring's box; the points inside the shape at least `clearance` from every
// edge, deepest first (ties in scanning order); the first, then others
// farther than a third of the box's larger side from it, up to `count`.
std::vector<HoleSpot> find_hole_spots(const Shapes& shapes, std::size_t count, double clearance);

// The same in two steps, for several searches over one list of shapes: the
// grid points inside each shape with their depths, deepest first; then the
// choice for one count and clearance.
struct ShapeCandidates {
  double extent = 0;  // the larger side of the outer ring's box
  std::vector<HoleSpot> points;
};
using HoleCandidates = std::vector<ShapeCandidates>;
HoleCandidates hole_spot_candidates(const Shapes& shapes);
std::vector<HoleSpot> choose_hole_spots(const HoleCandidates& candidates, std::size_t count, double clearance);

}  // namespace velko
