#pragma once
// Fewer points for a closed ring where it is drawn finer than a tolerance:
// the points that lie within the tolerance of the ring the kept ones make
// are dropped (Douglas and Peucker's method).

#include "corporeo/shapes.hpp"

namespace velko {

// Keeps the first point, the one farthest from it and every point that
// lies farther than `tolerance` from the chord the kept points on either
// side of it make; the ring stays closed with its first point repeated.
// Rings of four points or fewer come back as they are.
Contour simplify_ring(const Contour& ring, double tolerance);

}  // namespace velko
