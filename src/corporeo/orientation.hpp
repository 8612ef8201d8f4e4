#pragma once
// Exact plane predicates: the side of a line a point lies on, decided
// without rounding error, and the winding test of a point against a ring.

#include "corporeo/shapes.hpp"

namespace velko {

// +1 when c lies to the left of the direction from a to b (a, b, c run
// counter-clockwise), -1 to the right, 0 exactly on the line. A float
// evaluation with its error bound decides most cases; the rest are
// evaluated exactly as a sum of non-overlapping doubles.
int orient2d(Point a, Point b, Point c);

enum class Containment { outside, inside, boundary };

// The winding-number test: a point on an edge is on the boundary; a ring
// without points has nothing inside and a one-point ring only its point.
Containment point_in_contour(Point p, const Contour& contour);

// One edge's part in that test: +1 or -1 to the winding number, or 0; sets
// `boundary` when p lies on the edge. Edges whose y range misses p's y add
// nothing, so a caller may leave them out.
int winding_step(Point a, Point b, Point p, bool& boundary);

}  // namespace velko
