#include "corporeo/polygons.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velko {
namespace {

namespace cl = ClipperLib;

// Coordinates are scaled by a power of two that keeps every operand within
// Clipper's fast 64-bit range, so that points of earlier results convert
// back and forth without change.
class Scale {
 public:
  explicit Scale(double largest) {
    if (largest > 0 && std::isfinite(largest)) {
      exponent_ = static_cast<int>(std::floor(std::log2(static_cast<double>(cl::loRange) / largest)));
      while (std::ldexp(largest, exponent_) > static_cast<double>(cl::loRange)) --exponent_;
    }
  }
  cl::IntPoint to_int(Point p) const {
    return {static_cast<cl::cInt>(std::llround(std::ldexp(p.x, exponent_))),
            static_cast<cl::cInt>(std::llround(std::ldexp(p.y, exponent_)))};
  }
  Point to_point(const cl::IntPoint& p) const {
    return {std::ldexp(static_cast<double>(p.X), -exponent_), std::ldexp(static_cast<double>(p.Y), -exponent_)};
  }
  double to_int_length(double length) const { return std::ldexp(length, exponent_); }

 private:
  int exponent_ = 0;
};

double largest_coordinate(const Shapes& shapes, double largest) {
  const auto visit = [&](const Contour& contour) {
    for (const auto& p : contour) largest = std::max({largest, std::abs(p.x), std::abs(p.y)});
  };
  for (const auto& shape : shapes) {
    visit(shape.outer);
    for (const auto& hole : shape.holes) visit(hole);
  }
  return largest;
}

// A ring without its repeated closing point.
cl::Path to_path(const Contour& contour, const Scale& scale) {
  cl::Path path;
  std::size_t count = contour.size();
  if (count > 1 && contour.front() == contour.back()) --count;
  path.reserve(count);
  for (std::size_t i = 0; i < count; ++i) path.push_back(scale.to_int(contour[i]));
  return path;
}

cl::Paths to_paths(const Shapes& shapes, const Scale& scale, bool orient) {
  cl::Paths paths;
  for (const auto& shape : shapes) {
    paths.push_back(to_path(shape.outer, scale));
    if (orient && !cl::Orientation(paths.back())) cl::ReversePath(paths.back());
    for (const auto& hole : shape.holes) {
      paths.push_back(to_path(hole, scale));
      if (orient && cl::Orientation(paths.back())) cl::ReversePath(paths.back());
    }
  }
  return paths;
}

Contour to_contour(const cl::Path& path, const Scale& scale) {
  Contour contour;
  contour.reserve(path.size() + 1);
  for (const auto& p : path) contour.push_back(scale.to_point(p));
  if (!contour.empty()) contour.push_back(contour.front());
  return contour;
}

// Outer nodes become shapes with their hole children; the outer nodes
// inside those holes are taken in turn.
Shapes to_shapes(const cl::PolyTree& tree, const Scale& scale) {
  Shapes shapes;
  std::vector<const cl::PolyNode*> pending(tree.Childs.rbegin(), tree.Childs.rend());
  while (!pending.empty()) {
    const cl::PolyNode* node = pending.back();
    pending.pop_back();
    Shape shape{to_contour(node->Contour, scale), {}};
    for (const cl::PolyNode* hole : node->Childs) {
      shape.holes.push_back(to_contour(hole->Contour, scale));
      for (auto it = hole->Childs.rbegin(); it != hole->Childs.rend(); ++it) pending.push_back(*it);
    }
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

Shapes boolean(cl::ClipType type, const Shapes& a, const Shapes& b) {
  const Scale scale(largest_coordinate(b, largest_coordinate(a, 0)));
  cl::Clipper clipper;
  clipper.AddPaths(to_paths(a, scale, false), cl::ptSubject, true);
  clipper.AddPaths(to_paths(b, scale, false), cl::ptClip, true);
  cl::PolyTree tree;
  clipper.Execute(type, tree, cl::pftEvenOdd, cl::pftEvenOdd);
  return to_shapes(tree, scale);
}

}  // namespace

Shapes xor_shapes(const Shapes& a, const Shapes& b) { return boolean(cl::ctXor, a, b); }
Shapes union_shapes(const Shapes& a, const Shapes& b) { return boolean(cl::ctUnion, a, b); }
Shapes difference_shapes(const Shapes& a, const Shapes& b) { return boolean(cl::ctDifference, a, b); }

Shapes shrink_shapes(const Shapes& shapes, double distance) {
  if (!(distance > 0)) return shapes;
  const Scale scale(largest_coordinate(shapes, 0));
  const double delta = scale.to_int_length(distance);
  cl::ClipperOffset offset;
  // Clipper lays round(angle / step) arc steps and then a last one to the
  // join's end, which can reach 1.5 steps; the step is chosen so that even
  // that one stays within the limit.
  const double step = kMaxArcStep / 1.5 * 0.99;
  offset.ArcTolerance = delta * (1 - std::cos(step / 2));
  // Offsetting reads ring direction: outer rings must run counter-clockwise
  // and holes clockwise.
  offset.AddPaths(to_paths(shapes, scale, true), cl::jtRound, cl::etClosedPolygon);
  cl::PolyTree tree;
  offset.Execute(tree, -delta);
  return to_shapes(tree, scale);
}

}  // namespace velko
