#pragma once
// The plane and solid types of the channel letters, in millimetres: rings
// of 64-bit points with the y axis up, filled regions with their holes, and
// 32-bit facets in winding order.

#include <array>
#include <optional>
#include <vector>

namespace velko {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A closed ring: its first point is repeated as its last.
using Contour = std::vector<Point>;

// One filled region: an outer ring and the holes inside it.
struct Shape {
  Contour outer;
  std::vector<Contour> holes;
  bool operator==(const Shape&) const = default;
};

using Shapes = std::vector<Shape>;

// Three vertices x, y, z; a facet faces the side from which they run
// counter-clockwise.
struct Triangle {
  std::array<std::array<float, 3>, 3> v{};
};

using Mesh = std::vector<Triangle>;

struct Bounds {
  double min_x = 0;
  double min_y = 0;
  double max_x = 0;
  double max_y = 0;
  double width() const { return max_x - min_x; }
  double height() const { return max_y - min_y; }
};

// The box of the outer rings' points; none for a list without points.
std::optional<Bounds> outline_bounds(const Shapes& shapes);
std::optional<Bounds> contour_bounds(const Contour& contour);

// The shoelace area of a ring, with its sign (counter-clockwise positive);
// 0 for fewer than three points or a ring that is not closed.
double signed_area(const Contour& contour);
// The outer ring's area less the holes', each without sign.
double shape_area(const Shape& shape);
// The sum of the shapes' areas.
double total_area(const Shapes& shapes);

}  // namespace velko
