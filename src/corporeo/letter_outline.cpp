/*
 * Takes the bytes of an SVG drawing to a letter in millimetres and to the smaller outline inside
 * its walls. build_letter_outline runs the chain: the filled paths are gathered, each is flattened
 * into rings, thinned and filled by the even-odd rule, and the results are united, scaled and
 * shrunk. Each path stays a separate entry until the union, because the background test has to
 * judge elements one by one. Coordinates are in drawing units with y already turned up until
 * transform_shapes scales them; the wall thickness only makes sense after that.
 */
#include "corporeo/letter_outline.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "corporeo/polygons.hpp"
#include "corporeo/ring_simplify.hpp"
#include "corporeo/stage_clock.hpp"

namespace velko {
namespace {

// Every curve gets this many chords whatever its length; finest_drawn later removes the points
// that add nothing.
constexpr int kChords = 16;

bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Adds the first point again at the end unless it is already there; an empty contour stays empty.
void close_contour(Contour& contour) {
  if (!contour.empty() && !same_point(contour.back(), contour.front())) contour.push_back(contour.front());
}

// The union of all entries, joined in pairs, then pairs of pairs: the same
// area as joining them one after the other, without going over the growing
// result once per entry.
Shapes fold_union(std::vector<Shapes> entries) {
  if (entries.empty()) return {};
  // A single entry is still passed through union_shapes, so callers get the output of the same
  // operation however many entries there were.
  if (entries.size() == 1) return union_shapes(entries.front(), {});
  while (entries.size() > 1) {
    std::vector<Shapes> joined;
    joined.reserve((entries.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) joined.push_back(union_shapes(entries[i], entries[i + 1]));
    // An odd entry out moves up to the next round unjoined: five entries become three, then two,
    // then one.
    if (entries.size() % 2 == 1) joined.push_back(std::move(entries.back()));
    entries = std::move(joined);
  }
  return std::move(entries.front());
}

// The rings without the points that lie closer to the ring the others make
// than a hundred-thousandth of the path's size (3 µm on a sign 300 mm wide):
// a path of thousands of curves flattens into tens of thousands of chords
// that no print shows, and every later boolean would go over all of them.
std::vector<Contour> finest_drawn(const std::vector<Contour>& contours) {
  // The size is the longest box side of any single ring, in drawing units, so small rings set far
  // apart do not raise the tolerance.
  double extent = 0;
  for (const auto& contour : contours) {
    if (const auto box = contour_bounds(contour)) extent = std::max({extent, box->width(), box->height()});
  }
  std::vector<Contour> out;
  out.reserve(contours.size());
  for (const auto& contour : contours) out.push_back(simplify_ring(contour, extent * 1e-5));
  return out;
}

}  // namespace

// Walks the tree with its own stack, so deep nesting does not deepen the call stack. The pointers
// put in out refer to document.paths, so the document must outlive them.
void collect_filled_paths(const SvgDocument& document, std::int32_t group, std::vector<const SvgPath*>& out) {
  // Children are pushed last first so that they come off in document order.
  std::vector<std::int32_t> pending;
  const auto push_children = [&](std::int32_t node) {
    std::vector<std::int32_t> children;
    // Children form a linked list of node indices, ended by a negative one.
    for (std::int32_t child = document.nodes[static_cast<std::size_t>(node)].first_child; child >= 0;
         child = document.nodes[static_cast<std::size_t>(child)].next_sibling) {
      children.push_back(child);
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  };
  push_children(group);
  while (!pending.empty()) {
    const std::int32_t node = pending.back();
    pending.pop_back();
    const SvgNode& entry = document.nodes[static_cast<std::size_t>(node)];
    if (entry.kind == SvgNodeKind::group) {
      push_children(node);
    } else if (document.paths[entry.path].filled) {
      out.push_back(&document.paths[entry.path]);
    }
  }
}

// Gathers points in open until a move, a close or the end of the path stores them as a ring.
// Curves are evaluated in the path's own coordinates, and each resulting point then goes through
// the transform.
std::optional<std::vector<Contour>> flatten_path(const SvgPath& path) {
  const StageTimer timer(Stage::svg);
  std::vector<Contour> stored;
  Contour open;
  bool finite = true;
  float cx = 0, cy = 0;  // current point, before the transform
  float sx = 0, sy = 0;  // start point
  const auto put = [&](float x, float y) {
    float tx = 0, ty = 0;
    path.transform.apply(x, y, tx, ty);
    // Only noted here and answered at the end: one bad point voids the whole path, its good
    // subpaths included.
    if (!std::isfinite(tx) || !std::isfinite(ty)) finite = false;
    open.push_back({static_cast<double>(tx), static_cast<double>(ty)});
  };
  // The clear after the move matters: a moved-from vector has no promised content, and the next
  // subpath must start empty.
  const auto store = [&] {
    if (open.size() > 2) stored.push_back(std::move(open));
    open.clear();
  };
  for (const PathSegment& segment : *path.segments) {
    switch (segment.kind) {
      case SegmentKind::move:
        // A subpath left open is stored like a closed one, since a fill treats it as closed.
        store();
        put(segment.x, segment.y);
        cx = sx = segment.x;
        cy = sy = segment.y;
        break;
      case SegmentKind::line:
        put(segment.x, segment.y);
        cx = segment.x;
        cy = segment.y;
        break;
      case SegmentKind::quad:
        // Starts at 1 because the curve's start is already in the ring; at k = 16, t is exactly 1
        // and the curve's end point is put unrounded.
        for (int k = 1; k <= kChords; ++k) {
          const float t = static_cast<float>(k) / static_cast<float>(kChords);
          const float u = 1 - t;
          put(u * u * cx + 2 * u * t * segment.x1 + t * t * segment.x,
              u * u * cy + 2 * u * t * segment.y1 + t * t * segment.y);
        }
        cx = segment.x;
        cy = segment.y;
        break;
      case SegmentKind::cubic:
        for (int k = 1; k <= kChords; ++k) {
          const float t = static_cast<float>(k) / static_cast<float>(kChords);
          const float u = 1 - t;
          put(u * u * u * cx + 3 * u * u * t * segment.x1 + 3 * u * t * t * segment.x2 + t * t * t * segment.x,
              u * u * u * cy + 3 * u * u * t * segment.y1 + 3 * u * t * t * segment.y2 + t * t * t * segment.y);
        }
        cx = segment.x;
        cy = segment.y;
        break;
      case SegmentKind::close:
        store();
        cx = sx;
        cy = sy;
        break;
    }
  }
  store();
  // A point that is not finite would poison every later step.
  if (!finite) return std::nullopt;
  for (auto& contour : stored) {
    // Negating y also reverses the direction of each ring, which is harmless here because the
    // even-odd fill does not look at direction.
    for (auto& p : contour) p.y = -p.y;
    close_contour(contour);
  }
  return stored;
}

// Each ring goes in as a shape without holes. A ring inside another comes out as a hole, a third
// one inside that is solid again, and two identical rings cancel out.
Shapes path_shapes(const std::vector<Contour>& contours) {
  // One even-odd pass over all rings gives what folding them in one at a
  // time by exclusive-or gives, at a fraction of the cost.
  Shapes rings;
  rings.reserve(contours.size());
  for (const auto& contour : contours) rings.push_back(Shape{contour, {}});
  return xor_shapes(rings, {});
}

// Judges by the element's box, not its filled area, so a full-size frame counts too. In a drawing
// of 100 x 50 an element of 96 x 48 is background: 4608 of 5000, 96 against 95 and 48 against
// 47.5.
bool is_background_rect(const Shapes& element, const Bounds& overall, double overall_area) {
  const auto box = outline_bounds(element);
  if (!box) return false;
  const double w = box->width();
  const double h = box->height();
  return w * h >= 0.9 * overall_area && w >= 0.95 * overall.width() && h >= 0.95 * overall.height();
}

// Keeps the order of the elements and may return nothing, when each one spans the drawing; the
// caller has to handle that.
std::vector<Shapes> collect_letter_shapes(const std::vector<Shapes>& elements, const Bounds& overall,
                                          double overall_area) {
  std::vector<Shapes> kept;
  for (const auto& element : elements) {
    if (!is_background_rect(element, overall, overall_area)) kept.push_back(element);
  }
  return kept;
}

// Moves the minimum to zero, then scales: with min_x 10 and scale_x 2, an x of 30 becomes 40.
Contour transform_contour(const Contour& contour, double min_x, double scale_x, double min_y, double scale_y) {
  Contour out;
  out.reserve(contour.size());
  for (const auto& p : contour) out.push_back({(p.x - min_x) * scale_x, (p.y - min_y) * scale_y});
  return out;
}

std::vector<Contour> transform_contours(const std::vector<Contour>& contours, double min_x, double scale_x,
                                        double min_y, double scale_y) {
  std::vector<Contour> out;
  out.reserve(contours.size());
  for (const auto& contour : contours) out.push_back(transform_contour(contour, min_x, scale_x, min_y, scale_y));
  return out;
}

Shape transform_shape(const Shape& shape, double min_x, double scale_x, double min_y, double scale_y) {
  Shape out{transform_contour(shape.outer, min_x, scale_x, min_y, scale_y),
            transform_contours(shape.holes, min_x, scale_x, min_y, scale_y)};
  // Equal end points stay equal through the mapping, so this adds a point only to a ring that came
  // in without its repeat.
  close_contour(out.outer);
  for (auto& hole : out.holes) close_contour(hole);
  return out;
}

Shapes transform_shapes(const Shapes& shapes, double min_x, double scale_x, double min_y, double scale_y) {
  Shapes out;
  out.reserve(shapes.size());
  for (const auto& shape : shapes) out.push_back(transform_shape(shape, min_x, scale_x, min_y, scale_y));
  return out;
}

std::expected<LetterOutline, LetterOutlineError> build_letter_outline(std::string_view svg_bytes,
                                                                      const CorporeoParams& params) {
  // The entries own their shapes and outlive the block below, which lets go of the parsed document
  // and the pointers into it before the costly unions.
  std::vector<Shapes> entries;
  {
    auto document = parse_svg(svg_bytes);
    if (!document) return std::unexpected(LetterOutlineError{true, std::move(document.error())});
    std::vector<const SvgPath*> filled;
    collect_filled_paths(*document, 0, filled);
    for (const SvgPath* path : filled) {
      const auto contours = flatten_path(*path);
      // A path that cannot be flattened is left out, and the rest of the drawing still makes a
      // letter.
      if (!contours || contours->empty()) continue;
      Shapes shapes = path_shapes(finest_drawn(*contours));
      if (total_area(shapes) > 0) entries.push_back(std::move(shapes));
    }
  }

  Shapes letter;
  if (entries.size() == 1) {
    letter = union_shapes(entries.front(), {});
  } else if (entries.size() > 1) {
    // Passed as a copy, since the separate entries are needed again for the background test.
    letter = fold_union(entries);
    if (const auto box = outline_bounds(letter)) {
      const auto kept = collect_letter_shapes(entries, *box, box->width() * box->height());
      // When every element spans the drawing none is dropped, as the letter itself would vanish;
      // when none is background, the first union stands.
      if (!kept.empty() && kept.size() < entries.size()) letter = fold_union(kept);
    }
  }
  // Written as a negation so that a NaN area fails too. Past this point the letter has some area,
  // which is why its box can be dereferenced and divided by below.
  if (!(total_area(letter) > 0)) {
    return std::unexpected(
        LetterOutlineError{false, "El SVG no tiene formas rellenas (si es texto, pasalo a curvas antes)"});
  }

  const Bounds box = *outline_bounds(letter);
  // A drawing of 60 x 20 with ancho 300 is scaled by 5 both ways and becomes 300 x 100. If alto 50
  // is given as well, scale_y is 2.5 and the letter is stretched; with alto alone, both scales are
  // 2.5.
  const double scale_x = params.ancho_set ? params.ancho / box.width() : params.alto / box.height();
  const double scale_y = params.alto_set ? params.alto / box.height() : scale_x;
  LetterOutline result;
  result.outline = transform_shapes(letter, box.min_x, scale_x, box.min_y, scale_y);
  result.bounds = outline_bounds(result.outline).value_or(Bounds{});
  // Has to follow the scaling, because pared is in millimetres.
  result.inner = shrink_shapes(result.outline, params.pared);
  // Looks at the total only: with a 2 mm wall a stroke under 4 mm wide closes up, but the letter
  // passes as long as some other part stays open.
  if (!(total_area(result.inner) > 0)) {
    return std::unexpected(LetterOutlineError{
        false, fmt::format("Con pared de {} mm no queda lugar adentro: agrandá el cartel o afiná la pared",
                           decimal_text(params.pared))});
  }
  return result;
}

}  // namespace velko
