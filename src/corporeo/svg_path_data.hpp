#pragma once
// The small grammars of SVG attributes: numbers, lengths, number lists,
// transform lists and path data, with elliptical arcs turned into cubics.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velko {

// x' = a·x + c·y + e, y' = b·x + d·y + f, in 32-bit floats.
struct SvgTransform {
  float a = 1;
  float b = 0;
  float c = 0;
  float d = 1;
  float e = 0;
  float f = 0;

  // This transform applied after `inner` (the matrix product this · inner).
  SvgTransform operator*(const SvgTransform& inner) const;
  void apply(float x, float y, float& out_x, float& out_y) const;
  static SvgTransform translate(double x, double y);
  static SvgTransform scale(double x, double y);
  bool operator==(const SvgTransform&) const = default;
};

enum class SegmentKind : std::uint8_t { move, line, quad, cubic, close };

// Move and line use x, y; a quadratic curve x1, y1 as its control point; a
// cubic x1, y1 and x2, y2.
struct PathSegment {
  SegmentKind kind = SegmentKind::move;
  float x1 = 0;
  float y1 = 0;
  float x2 = 0;
  float y2 = 0;
  float x = 0;
  float y = 0;
  bool operator==(const PathSegment&) const = default;
};

// Reads an SVG number at the front of `text` (sign, digits, point,
// exponent) and removes it; none, with `text` unchanged, when there is none.
std::optional<double> take_svg_number(std::string_view& text);

// Numbers separated by blanks and commas. Reading stops at the first thing
// that is not a number; `complete` tells whether the text was used up.
std::vector<double> parse_number_list(std::string_view text, bool* complete = nullptr);

enum class LengthUnit : std::uint8_t { none, px, pt, pc, mm, cm, in, em, ex, percent };

struct SvgLength {
  double value = 0;
  LengthUnit unit = LengthUnit::none;
};

std::optional<SvgLength> parse_length(std::string_view text);

// A length in user units at 96 dots per inch; a percentage of `reference`.
double length_in_pixels(const SvgLength& length, double reference);

// matrix, translate, scale, rotate (about a point), skewX and skewY, applied
// in the order written; none when the list is malformed.
std::optional<SvgTransform> parse_transform_list(std::string_view text);

// Appends the segments of path data: every command in absolute and relative
// form, implicit repeats, packed numbers and flags; arcs become cubics. The
// first error ends the data, keeping what came before it; false then.
bool parse_path_data(std::string_view data, std::vector<PathSegment>& out);

// The cubics of an elliptical arc from the current point (x0, y0) to (x, y).
void append_arc(std::vector<PathSegment>& out, double x0, double y0, double rx, double ry, double angle_degrees,
                bool large_arc, bool sweep, double x, double y);

}  // namespace velko
