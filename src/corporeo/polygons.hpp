#pragma once
// Booleans and inward offsets of shape lists over Clipper. Operands are
// read by the even-odd rule; results come back as shapes with their holes
// (an island inside a hole is a shape of its own), every ring closed.

#include "corporeo/shapes.hpp"

namespace velko {

Shapes xor_shapes(const Shapes& a, const Shapes& b);
Shapes union_shapes(const Shapes& a, const Shapes& b);
// a minus b.
Shapes difference_shapes(const Shapes& a, const Shapes& b);
// a minus every one of `cuts`, however they overlap: the same as taking
// them away one after the other, in one pass.
Shapes difference_all(const Shapes& a, const Shapes& cuts);

// Every outer ring moved inward and every hole outward by `distance`, the
// arcs of the joins divided into steps of at most `kMaxArcStep` radians.
// The rings are first drawn no finer than 0.005: points that close to the
// ring the others make are left out. A distance of 0 or less gives a copy.
inline constexpr double kMaxArcStep = 0.2;
Shapes shrink_shapes(const Shapes& shapes, double distance);

}  // namespace velko
