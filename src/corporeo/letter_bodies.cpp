#include "corporeo/letter_bodies.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corporeo/hole_spots.hpp"
#include "corporeo/mesh.hpp"
#include "corporeo/polygons.hpp"

namespace velko {
namespace {

// y compared by the IEEE 754 total order.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Turned over about the vertical line x = (left + right) / 2, in doubles
// before the points are rounded for the file: turning the rounded facets
// over would round them once more, and a thin facet could lose its area.
// The extrusion reads the rings' direction from their area, so they need
// not be turned back.
Shapes mirror_shapes(const Shapes& shapes, double left, double right) {
  const double sum = left + right;
  Shapes out = shapes;
  const auto turn = [&](Contour& contour) {
    for (Point& p : contour) p.x = sum - p.x;
  };
  for (Shape& shape : out) {
    turn(shape.outer);
    for (auto& hole : shape.holes) turn(hole);
  }
  return out;
}

}  // namespace

std::optional<Shape> cable_notch_at_bottom(const Shape& piece, double half_width, double pared) {
  if (piece.outer.empty()) return std::nullopt;
  Point lowest = piece.outer.front();
  for (const Point& p : piece.outer) {
    if (total_order_key(p.y) < total_order_key(lowest.y)) lowest = p;
  }
  const double left = lowest.x - half_width;
  const double right = lowest.x + half_width;
  const double bottom = lowest.y - 1;
  const double top = lowest.y + 3 * pared;
  return Shape{{{left, bottom}, {right, bottom}, {right, top}, {left, top}, {left, bottom}}, {}};
}

Shapes collect_cable_notches(const Shapes& pieces, double half_width, double pared) {
  Shapes notches;
  for (const auto& piece : pieces) {
    if (auto notch = cable_notch_at_bottom(piece, half_width, pared)) notches.push_back(std::move(*notch));
  }
  return notches;
}

LetterMeshes build_letter_meshes(const CorporeoParams& params, const Shapes& letter_outline,
                                 const Shapes& inner_outline, const Bounds& bounds) {
  LetterMeshes out;
  const bool frontal = params.luz == LightMode::frontal;
  const Shapes letter_walls = difference_shapes(letter_outline, inner_outline);

  if (frontal) {
    // The holes are cut from the plate together, which leaves what cutting
    // them one after the other leaves.
    Shapes holes;
    const auto add_holes = [&](const std::vector<HoleSpot>& spots, double radius) {
      for (const auto& spot : spots) holes.push_back(circle_polygon(spot.x, spot.y, radius).front());
    };
    // Both searches look at the same grid of the hollow.
    const HoleCandidates candidates = hole_spot_candidates(inner_outline);
    if (params.cable > 0 && params.cable_atras) {
      const double r = params.cable / 2;
      const auto spots = choose_hole_spots(candidates, 1, 1 + r);
      add_holes(spots, r);
      if (inner_outline.size() > spots.size()) {
        out.notes.push_back(fmt::format("{} pieza(s) muy finas quedaron sin agujero para el cable",
                                        inner_outline.size() - spots.size()));
      }
    }
    if (params.fijacion) {
      const auto spots = choose_hole_spots(candidates, 2, 6);
      add_holes(spots, 2);
      if (!spots.empty()) {
        out.notes.push_back(fmt::format("{} agujero(s) de 4 mm en el fondo para fijarlo a la pared", spots.size()));
      }
    }
    extrude_shapes(holes.empty() ? letter_outline : difference_all(letter_outline, holes), 0, params.base, out.body);
  }

  const double floor_height = frontal ? params.base : 0;
  const double wall_top = std::max(params.profundidad - params.tapa, params.base + 1);
  double walls_from = floor_height;
  if (params.cable > 0 && !params.cable_atras) {
    const Shapes notches = collect_cable_notches(letter_outline, params.cable / 2, params.pared);
    const double notch_top = std::min(floor_height + params.cable, wall_top);
    extrude_shapes(difference_shapes(letter_walls, notches), floor_height, notch_top, out.body);
    out.notes.push_back(fmt::format("salida del cable de {} mm por la pared de abajo", decimal_text(params.cable)));
    walls_from = notch_top;
  }
  // With the notch up to the top there is no wall left to add.
  if (walls_from < wall_top) extrude_shapes(letter_walls, walls_from, wall_top, out.body);

  // The lid is built turned over, face down on the bed.
  const auto add_to_lid = [&](const Shapes& shapes, double z0, double z1) {
    extrude_shapes(mirror_shapes(shapes, bounds.min_x, bounds.max_x), z0, z1, out.lid);
  };
  add_to_lid(letter_outline, 0, params.tapa);
  // A lip deeper than the hollow would stand on the back plate and keep the
  // lid from closing. The hollow is taken to the micrometre, so that the
  // sheet reads 1.8 and not 1.7999999999999998.
  const double hollow = std::round((wall_top - floor_height) * 1e6) / 1e6;
  out.labio = std::min(params.labio, hollow);
  if (out.labio > 0) {
    const double d = params.pared + params.tolerancia;
    const Shapes outer_edge = shrink_shapes(letter_outline, d);
    const Shapes inner_edge = shrink_shapes(letter_outline, d + 1.2);
    const Shapes lip_ring = difference_shapes(outer_edge, inner_edge);
    if (total_area(lip_ring) > 0) add_to_lid(lip_ring, params.tapa, params.tapa + out.labio);
  }
  if (!frontal && params.separacion > 0) {
    const Shapes spacer_region = shrink_shapes(letter_outline, params.pared + params.tolerancia + 1.2 + 1.0);
    const auto spots = find_hole_spots(spacer_region, 2, 4.5);
    for (const auto& spot : spots) {
      const Shapes post = difference_shapes(circle_polygon(spot.x, spot.y, 4), circle_polygon(spot.x, spot.y, 1.75));
      add_to_lid(post, params.tapa, params.tapa + wall_top + params.separacion);
    }
    out.notes.push_back(fmt::format(
        "{} separador(es) de 8 mm (agujero de 3,5 mm para tornillo) que despegan el cartel {} mm de la pared",
        spots.size(), decimal_text(params.separacion)));
  }
  if (out.labio < params.labio) {
    out.notes.push_back(fmt::format("labio reducido a {} mm para que la tapa cierre", decimal_text(out.labio)));
  }
  return out;
}

}  // namespace velko
