#pragma once
// The two printable solids of a channel letter: the body (walls on a back
// plate, or open at the back for halo light) and the lid with its lip and
// spacers, with the note lines that tell what was made.

#include <optional>
#include <string>
#include <vector>

#include "corporeo/letter_options.hpp"
#include "corporeo/shapes.hpp"

namespace velko {

struct LetterMeshes {
  Mesh body;
  Mesh lid;
  std::vector<std::string> notes;
  double labio = 0;  // the lip height built, which may be less than asked
};

// A notch as wide as the cable (2h) from 1 mm below the piece's lowest
// point (the first of equal ones) to three wall thicknesses above it; none
// for a piece without points.
std::optional<Shape> cable_notch_at_bottom(const Shape& piece, double half_width, double pared);
Shapes collect_cable_notches(const Shapes& pieces, double half_width, double pared);

// The lid is printed face down and turned over onto the body, so it is built
// mirrored about the middle of the letter's width: turned over, it matches
// the opening of a letter that is not symmetric.
LetterMeshes build_letter_meshes(const CorporeoParams& params, const Shapes& letter_outline,
                                 const Shapes& inner_outline, const Bounds& bounds);

}  // namespace velko
