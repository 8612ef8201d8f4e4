/*
 * Turns the text of SVG attributes into numbers, lengths, transforms and drawing segments. The
 * low-level readers take a string_view by reference and cut what they consumed off its front, so
 * the remaining text is the cursor handed from one to the next. The list, length, transform and
 * path readers all rest on take_svg_number. parse_path_data also carries the pen position and the
 * last control points from command to command, and hands elliptical arcs to append_arc, which
 * writes cubics into the same output vector. Path coordinates stay in doubles and are narrowed to
 * float only when a segment is stored, so long relative paths do not gather float rounding.
 */
#include "corporeo/svg_path_data.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

namespace velko {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void skip_spaces(std::string_view& text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
}

// Blanks, at most one comma, blanks.
void skip_separator(std::string_view& text) {
  // "1 2", "1,2" and "1 , 2" read alike; a second comma stays in the text and makes the next
  // number fail.
  skip_spaces(text);
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    skip_spaces(text);
  }
}

// Only `text` is folded to lower case, so `word` has to be given in lower case already.
bool starts_with_ascii_lower(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

float f32(double value) { return static_cast<float>(value); }

}  // namespace

// The offset of `m` passes through this matrix's linear part before this offset is added. With
// translate(10, 0) times scale(2, 2), a is 2 and e is 10, so x = 1 goes to 12: scaled first, then
// moved.
SvgTransform SvgTransform::operator*(const SvgTransform& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
          b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
}

void SvgTransform::apply(float x, float y, float& out_x, float& out_y) const {
  out_x = a * x + c * y + e;
  out_y = b * x + d * y + f;
}

SvgTransform SvgTransform::translate(double x, double y) { return {1, 0, 0, 1, f32(x), f32(y)}; }
SvgTransform SvgTransform::scale(double x, double y) { return {f32(x), 0, 0, f32(y), 0, 0}; }

// Scans the longest number by hand and gives only that slice to from_chars, so "inf" and "nan" are
// refused for lack of digits. `text` is shortened only at the very end, which leaves it whole on
// each failing return. Packed numbers come apart by themselves: "1.5.5-2" reads as 1.5, .5 and -2
// over three calls.
std::optional<double> take_svg_number(std::string_view& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    std::size_t fraction = 0;
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j, ++fraction;
    // A point needs a digit on at least one side: "5." and ".5" are numbers, while a lone "."
    // leaves `digits` at 0 and is refused below.
    if (fraction > 0 || digits > 0) {
      i = j;
      digits += fraction;
    }
  }
  if (digits == 0) return std::nullopt;
  // An exponent only when digits follow; "1em" keeps its unit.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) ++j;
      i = j;
    }
  }
  std::string_view number = text.substr(0, i);
  // from_chars accepts a leading minus but no plus. `i` still counts the dropped plus, so it is
  // removed from `text` too.
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small reads as zero; too large is not a usable number.
    const std::size_t e = number.find_first_of("eE");
    // from_chars reports overflow and underflow with the same error, so the sign of the exponent
    // tells them apart: "1e-400" becomes 0, "1e400" gives none.
    if (e == std::string_view::npos || number.substr(e + 1).front() != '-') return std::nullopt;
    value = 0;
  } else if (error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  text.remove_prefix(i);
  return value;
}

// One separator is swallowed after each number, so "1,2," counts as complete, while "1,,2" stops
// after the 1 with ",2" unread. Empty or blank text gives an empty list that is complete.
std::vector<double> parse_number_list(std::string_view text, bool* complete) {
  std::vector<double> numbers;
  skip_spaces(text);
  while (!text.empty()) {
    const auto number = take_svg_number(text);
    if (!number) break;
    numbers.push_back(*number);
    skip_separator(text);
  }
  if (complete) *complete = text.empty();
  return numbers;
}

// The unit must follow the number directly, in upper or lower case, with nothing but blanks after
// it: "10PX " is ten pixels, "10 px" is none.
std::optional<SvgLength> parse_length(std::string_view text) {
  skip_spaces(text);
  const auto number = take_svg_number(text);
  if (!number) return std::nullopt;
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  struct Unit {
    std::string_view name;
    LengthUnit unit;
  };
  static constexpr Unit kUnits[] = {{"", LengthUnit::none},    {"px", LengthUnit::px}, {"pt", LengthUnit::pt},
                                    {"pc", LengthUnit::pc},    {"mm", LengthUnit::mm}, {"cm", LengthUnit::cm},
                                    {"in", LengthUnit::in},    {"em", LengthUnit::em}, {"ex", LengthUnit::ex},
                                    {"%", LengthUnit::percent}};
  for (const auto& unit : kUnits) {
    // The size test makes this a whole match; without it the empty name in the first row would fit
    // every text and "10mm" would lose its unit.
    if (text.size() == unit.name.size() && starts_with_ascii_lower(text, unit.name))
      return SvgLength{*number, unit.unit};
  }
  return std::nullopt;
}

// For example, 12pt is 12 * 96 / 72 = 16 pixels and 25.4mm is 96. `reference` matters for
// percentages alone: 25% of 200 is 50.
double length_in_pixels(const SvgLength& length, double reference) {
  // The initial font size of a drawing: 16 pixels, half of it for ex.
  constexpr double kFontSize = 16;
  switch (length.unit) {
    case LengthUnit::none:
    case LengthUnit::px:
      return length.value;
    case LengthUnit::pt:
      return length.value * 96.0 / 72.0;
    case LengthUnit::pc:
      return length.value * 16.0;
    case LengthUnit::mm:
      return length.value * 96.0 / 25.4;
    case LengthUnit::cm:
      return length.value * 96.0 / 2.54;
    case LengthUnit::in:
      return length.value * 96.0;
    case LengthUnit::em:
      return length.value * kFontSize;
    case LengthUnit::ex:
      return length.value * kFontSize / 2;
    case LengthUnit::percent:
      return length.value * reference / 100.0;
  }
  return length.value;
}

std::optional<SvgTransform> parse_transform_list(std::string_view text) {
  SvgTransform total;
  skip_spaces(text);
  while (!text.empty()) {
    struct Kind {
      std::string_view name;
      std::size_t min_args;
      std::size_t max_args;
    };
    static constexpr Kind kKinds[] = {{"matrix", 6, 6}, {"translate", 1, 2}, {"scale", 1, 2},
                                      {"rotate", 1, 3}, {"skewX", 1, 1},     {"skewY", 1, 1}};
    const Kind* kind = nullptr;
    // No name is the beginning of another, so at most one row fits and the order of the table does
    // not matter. Case counts here: "skewx" is refused.
    for (const auto& k : kKinds) {
      if (text.starts_with(k.name)) kind = &k;
    }
    if (!kind) return std::nullopt;
    text.remove_prefix(kind->name.size());
    skip_spaces(text);
    if (text.empty() || text.front() != '(') return std::nullopt;
    text.remove_prefix(1);
    skip_spaces(text);
    std::vector<double> args;
    while (!text.empty() && text.front() != ')') {
      const auto number = take_svg_number(text);
      if (!number) return std::nullopt;
      args.push_back(*number);
      skip_separator(text);
    }
    if (text.empty()) return std::nullopt;
    text.remove_prefix(1);
    if (args.size() < kind->min_args || args.size() > kind->max_args) return std::nullopt;
    // The table holds only a smallest and a largest count, so the gap in rotate's range is closed
    // here: an angle alone, or an angle with both centre coordinates.
    if (kind->name == "rotate" && args.size() == 2) return std::nullopt;
    SvgTransform step;
    const double to_radians = std::numbers::pi / 180.0;
    if (kind->name == "matrix") {
      step = {f32(args[0]), f32(args[1]), f32(args[2]), f32(args[3]), f32(args[4]), f32(args[5])};
    } else if (kind->name == "translate") {
      step = SvgTransform::translate(args[0], args.size() > 1 ? args[1] : 0);
    } else if (kind->name == "scale") {
      // A missing second factor repeats the first, so "scale(2)" grows both axes, whereas a
      // missing y in translate is 0.
      step = SvgTransform::scale(args[0], args.size() > 1 ? args[1] : args[0]);
    } else if (kind->name == "rotate") {
      const double angle = args[0] * to_radians;
      const SvgTransform rotation{
          f32(std::cos(angle)), f32(std::sin(angle)), f32(-std::sin(angle)), f32(std::cos(angle)), 0, 0};
      if (args.size() == 3) {
        // Moves the centre to the origin, turns, and moves back; read from right to left.
        // "rotate(90 10 0)" therefore leaves the point (10, 0) in place.
        step = SvgTransform::translate(args[1], args[2]) * rotation * SvgTransform::translate(-args[1], -args[2]);
      } else {
        step = rotation;
      }
    } else if (kind->name == "skewX") {
      step = {1, 0, f32(std::tan(args[0] * to_radians)), 1, 0, 0};
    } else {
      step = {1, f32(std::tan(args[0] * to_radians)), 0, 1, 0, 0};
    }
    // Multiplying on the right lets the step written last act first on a point: "rotate(90)
    // translate(5)" takes (0, 0) to (5, 0) and then to (0, 5).
    total = total * step;
    skip_separator(text);
  }
  return total;
}

// Finds the centre in a frame turned by the ellipse's angle with its origin midway between the
// endpoints, derives the start angle and the signed sweep, then cuts the sweep into pieces of
// about a quarter turn at most, one cubic each. Coinciding endpoints append nothing, and a zero
// radius gives a straight line. The start point itself is not written, so the output's current
// point must already be (x0, y0).
void append_arc(std::vector<PathSegment>& out, double x0, double y0, double rx, double ry, double angle_degrees,
                bool large_arc, bool sweep, double x, double y) {
  if (x0 == x && y0 == y) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    out.push_back({SegmentKind::line, 0, 0, 0, 0, f32(x), f32(y)});
    return;
  }
  // The endpoint-to-centre conversion of the SVG recommendation's
  // implementation notes (F.6.5).
  const double phi = std::fmod(angle_degrees, 360.0) * std::numbers::pi / 180.0;
  const double cos_phi = std::cos(phi);
  const double sin_phi = std::sin(phi);
  const double dx = (x0 - x) / 2;
  const double dy = (y0 - y) / 2;
  const double x1 = cos_phi * dx + sin_phi * dy;
  const double y1 = -sin_phi * dx + cos_phi * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Radii too small to span the endpoints grow in proportion until they just do. For endpoints 10
  // apart and both radii 2, lambda is 25 / 4 = 6.25, and the factor 2.5 makes them 5.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
  // Once the radii have been enlarged the difference is about zero, and rounding may push it
  // below; the clamp keeps sqrt from returning NaN.
  double coefficient = denominator > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - denominator) / denominator)) : 0;
  // In general two ellipses of this size pass through both endpoints; the sign picks the centre
  // that agrees with the two flags.
  if (large_arc == sweep) coefficient = -coefficient;
  const double cx1 = coefficient * rx * y1 / ry;
  const double cy1 = -coefficient * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (x0 + x) / 2;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (y0 + y) / 2;
  const auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the shorter way round, whose direction may contradict the sweep flag. With `sweep`
  // set, -90 degrees becomes 270.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // Has to come before the cast to int below, which is undefined for a NaN or an infinity.
  if (!std::isfinite(delta) || !std::isfinite(theta)) {
    out.push_back({SegmentKind::line, 0, 0, 0, 0, f32(x), f32(y)});
    return;
  }
  // 270 degrees make three pieces. The small subtraction keeps a quarter turn that rounding left a
  // hair too long from being split in two.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / pieces;
  // The length of the control handles on the unit circle, along the tangents at both ends; about
  // 0.5523 for a quarter turn.
  const double handle = 4.0 / 3.0 * std::tan(step / 4);
  const auto map = [&](double ux, double uy, double& px, double& py) {
    px = cos_phi * rx * ux - sin_phi * ry * uy + cx;
    py = sin_phi * rx * ux + cos_phi * ry * uy + cy;
  };
  double start = theta;
  for (int i = 0; i < pieces; ++i) {
    const double end = i + 1 == pieces ? theta + delta : start + step;
    double c1x = 0, c1y = 0, c2x = 0, c2y = 0, px = 0, py = 0;
    map(std::cos(start) - handle * std::sin(start), std::sin(start) + handle * std::cos(start), c1x, c1y);
    map(std::cos(end) + handle * std::sin(end), std::sin(end) - handle * std::cos(end), c2x, c2y);
    map(std::cos(end), std::sin(end), px, py);
    // The last piece ends on the given point exactly, not on its recomputed value, so rounding
    // leaves no gap before the next segment.
    if (i + 1 == pieces) {
      px = x;
      py = y;
    }
    out.push_back({SegmentKind::cubic, f32(c1x), f32(c1y), f32(c2x), f32(c2y), f32(px), f32(py)});
    start = end;
  }
}

namespace {

// The arguments a command takes per repeat, and whether each is a flag.
std::size_t argument_count(char command) {
  switch (command) {
    case 'M':
    case 'L':
    case 'T':
      return 2;
    case 'H':
    case 'V':
      return 1;
    case 'Q':
    case 'S':
      return 4;
    case 'C':
      return 6;
    case 'A':
      return 7;
    default:
      return 0;
  }
}

// Takes exactly one character, because flags may be packed against what follows: in "0110" the
// flags are 0 and 1 and the next number is 10.
std::optional<double> take_flag(std::string_view& text) {
  if (text.empty() || (text.front() != '0' && text.front() != '1')) return std::nullopt;
  const double value = text.front() == '1' ? 1 : 0;
  text.remove_prefix(1);
  return value;
}

bool is_command(char c) { return std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos; }

}  // namespace

// Each turn of the loop handles one command letter, or one more argument group for the letter
// before it. All arguments of a group are read before any state changes, so a broken group appends
// nothing. `out` is added to, never cleared, and blank data is a success without segments.
bool parse_path_data(std::string_view data, std::vector<PathSegment>& out) {
  double cx = 0, cy = 0;  // current point
  double sx = 0, sy = 0;  // start of the subpath
  double qx = 0, qy = 0;  // last quadratic control point
  double kx = 0, ky = 0;  // last cubic second control point
  char previous = 0;      // the previous command, upper case
  bool closed = false;    // a close waits for the next subpath
  // Drawing on after a close without a move starts at the old subpath's start, so that move is
  // written out: "M1 1 L5 1 Z L9 9" gives move, line, close, move to (1, 1), line.
  const auto move_after_close = [&] {
    if (closed) out.push_back({SegmentKind::move, 0, 0, 0, 0, f32(sx), f32(sy)});
    closed = false;
  };

  skip_spaces(data);
  if (data.empty()) return true;
  if (data.front() != 'M' && data.front() != 'm') return false;
  char command = 0;
  while (true) {
    skip_spaces(data);
    if (data.empty()) return true;
    bool repeat = false;
    if (is_command(data.front())) {
      command = data.front();
      data.remove_prefix(1);
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return false;
    } else {
      repeat = true;
    }
    const bool relative = command >= 'a' && command <= 'z';
    char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
    // Pairs after the first of a move are lines.
    if (repeat && upper == 'M') {
      upper = 'L';
      command = relative ? 'l' : 'L';
    }
    if (upper == 'Z') {
      out.push_back({SegmentKind::close, 0, 0, 0, 0, f32(sx), f32(sy)});
      // The pen returns to the subpath's start, which is also where a relative command after the
      // close counts from.
      cx = sx;
      cy = sy;
      previous = 'Z';
      closed = true;
      continue;
    }
    double args[7] = {};
    const std::size_t count = argument_count(upper);
    skip_spaces(data);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) skip_separator(data);
      const auto value = upper == 'A' && (i == 3 || i == 4) ? take_flag(data) : take_svg_number(data);
      if (!value) return false;
      args[i] = *value;
    }
    // Lets a comma stand between repeated groups, as in "L1 2,3 4"; otherwise the next turn would
    // meet the comma where a number has to begin.
    skip_separator(data);
    const double ox = relative ? cx : 0;
    const double oy = relative ? cy : 0;
    switch (upper) {
      case 'M':
        cx = args[0] + ox;
        cy = args[1] + oy;
        sx = cx;
        sy = cy;
        closed = false;
        out.push_back({SegmentKind::move, 0, 0, 0, 0, f32(cx), f32(cy)});
        // Further pairs of this command are lines.
        command = relative ? 'l' : 'L';
        break;
      case 'L':
      case 'H':
      case 'V':
        move_after_close();
        if (upper == 'L') {
          cx = args[0] + ox;
          cy = args[1] + oy;
        } else if (upper == 'H') {
          cx = args[0] + ox;
        } else {
          cy = args[0] + oy;
        }
        out.push_back({SegmentKind::line, 0, 0, 0, 0, f32(cx), f32(cy)});
        break;
      case 'C':
      case 'S': {
        move_after_close();
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;
        if (upper == 'C') {
          x1 = args[0] + ox, y1 = args[1] + oy, x2 = args[2] + ox, y2 = args[3] + oy, x = args[4] + ox,
          y = args[5] + oy;
        } else {
          // The first control point mirrors the previous cubic's second one about the current
          // point: at (10, 0) with (8, 4) before, it is (12, -4). After any other command it is
          // the current point itself.
          x1 = previous == 'C' || previous == 'S' ? 2 * cx - kx : cx;
          y1 = previous == 'C' || previous == 'S' ? 2 * cy - ky : cy;
          x2 = args[0] + ox, y2 = args[1] + oy, x = args[2] + ox, y = args[3] + oy;
        }
        out.push_back({SegmentKind::cubic, f32(x1), f32(y1), f32(x2), f32(y2), f32(x), f32(y)});
        kx = x2, ky = y2, cx = x, cy = y;
        break;
      }
      case 'Q':
      case 'T': {
        move_after_close();
        double x1 = 0, y1 = 0, x = 0, y = 0;
        if (upper == 'Q') {
          x1 = args[0] + ox, y1 = args[1] + oy, x = args[2] + ox, y = args[3] + oy;
        } else {
          // A derived control point is stored like a given one, so a chain of T keeps mirroring:
          // "M0 0 Q5 5 10 0 T20 0 T30 0" uses (15, -5) and then (25, 5).
          x1 = previous == 'Q' || previous == 'T' ? 2 * cx - qx : cx;
          y1 = previous == 'Q' || previous == 'T' ? 2 * cy - qy : cy;
          x = args[0] + ox, y = args[1] + oy;
        }
        out.push_back({SegmentKind::quad, f32(x1), f32(y1), 0, 0, f32(x), f32(y)});
        qx = x1, qy = y1, cx = x, cy = y;
        break;
      }
      case 'A': {
        move_after_close();
        const double x = args[5] + ox;
        const double y = args[6] + oy;
        // The arc starts at the old current point, so cx and cy may move on only after this call.
        append_arc(out, cx, cy, args[0], args[1], args[2], args[3] != 0, args[4] != 0, x, y);
        cx = x, cy = y;
        break;
      }
      default:
        return false;
    }
    previous = upper;
  }
}

}  // namespace velko
