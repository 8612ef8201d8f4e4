#pragma once
// From an SVG drawing to the letter's outline in millimetres: the filled
// paths flattened and combined, a full-size background dropped, the result
// scaled to the wanted size, and its hollow inside the walls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corporeo/letter_options.hpp"
#include "corporeo/shapes.hpp"
#include "corporeo/svg_document.hpp"

namespace velko {

// Every path with a fill under `group`, depth first in document order.
void collect_filled_paths(const SvgDocument& document, std::int32_t group, std::vector<const SvgPath*>& out);

// The path's subpaths as closed rings, 16 chords per curve, mapped through
// its transform in 32-bit floats and turned upright (y negated); subpaths
// of two points or fewer are dropped. None when a point is not finite.
std::optional<std::vector<Contour>> flatten_path(const SvgPath& path);

// The even-odd fill of the path's rings, whatever fill rule it declares.
Shapes path_shapes(const std::vector<Contour>& contours);

// An element that spans the whole drawing: its box covers 90 % of the
// overall area and 95 % of each side.
bool is_background_rect(const Shapes& element, const Bounds& overall, double overall_area);
std::vector<Shapes> collect_letter_shapes(const std::vector<Shapes>& elements, const Bounds& overall,
                                          double overall_area);

Contour transform_contour(const Contour& contour, double min_x, double scale_x, double min_y, double scale_y);
std::vector<Contour> transform_contours(const std::vector<Contour>& contours, double min_x, double scale_x,
                                        double min_y, double scale_y);
Shape transform_shape(const Shape& shape, double min_x, double scale_x, double min_y, double scale_y);
Shapes transform_shapes(const Shapes& shapes, double min_x, double scale_x, double min_y, double scale_y);

struct LetterOutline {
  Shapes outline;  // letter_outline: its box starts at (0, 0)
  Bounds bounds;   // outline_bounds
  Shapes inner;    // inner_outline: shrunk by the wall
};

// Why a drawing gives no outline: the parser's description (which the task
// puts after "No pude leer el SVG: "), or a text of our own.
struct LetterOutlineError {
  bool parser = false;
  std::string text;
};

// Parses the drawing, combines its filled paths, scales them and shrinks
// them by the wall; fails when nothing is filled or nothing is left inside.
std::expected<LetterOutline, LetterOutlineError> build_letter_outline(std::string_view svg_bytes,
                                                                      const CorporeoParams& params);

}  // namespace velko
