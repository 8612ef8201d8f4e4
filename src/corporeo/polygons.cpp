#include "corporeo/polygons.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>

#include "corporeo/ring_simplify.hpp"
#include "corporeo/stage_clock.hpp"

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

// Shapes whose boxes overlap, directly or through others, in groups; no
// shape of one group reaches into another's box, so a group can be cut or
// shrunk on its own, and Clipper's sweep meets far fewer edges at once.
struct Group {
  std::vector<std::size_t> members;
  Bounds box;
};

std::optional<Bounds> box_of(const Shape& shape) {
  auto box = contour_bounds(shape.outer);
  for (const auto& hole : shape.holes) {
    const auto more = contour_bounds(hole);
    if (!more) continue;
    if (!box) {
      box = more;
      continue;
    }
    box->min_x = std::min(box->min_x, more->min_x);
    box->min_y = std::min(box->min_y, more->min_y);
    box->max_x = std::max(box->max_x, more->max_x);
    box->max_y = std::max(box->max_y, more->max_y);
  }
  return box;
}

bool overlap(const Bounds& a, const Bounds& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

std::vector<Group> groups_of(const Shapes& shapes) {
  std::vector<std::size_t> order;
  std::vector<Bounds> boxes(shapes.size());
  std::vector<bool> placed(shapes.size(), false);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (const auto box = box_of(shapes[i])) {
      boxes[i] = *box;
      placed[i] = true;
      order.push_back(i);
    }
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return boxes[a].min_x < boxes[b].min_x; });
  std::vector<std::size_t> parent(shapes.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    for (std::size_t j = k + 1; j < order.size() && boxes[order[j]].min_x <= boxes[order[k]].max_x; ++j) {
      if (overlap(boxes[order[k]], boxes[order[j]])) parent[root(order[j])] = root(order[k]);
    }
  }
  std::vector<Group> groups;
  std::vector<std::size_t> group_of(shapes.size(), static_cast<std::size_t>(-1));
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (!placed[i]) continue;  // a shape without points adds nothing
    std::size_t& slot = group_of[root(i)];
    if (slot == static_cast<std::size_t>(-1)) {
      slot = groups.size();
      groups.push_back(Group{{}, boxes[i]});
    }
    Group& group = groups[slot];
    group.members.push_back(i);
    group.box.min_x = std::min(group.box.min_x, boxes[i].min_x);
    group.box.min_y = std::min(group.box.min_y, boxes[i].min_y);
    group.box.max_x = std::max(group.box.max_x, boxes[i].max_x);
    group.box.max_y = std::max(group.box.max_y, boxes[i].max_y);
  }
  return groups;
}

Shapes pick(const Shapes& shapes, const std::vector<std::size_t>& members) {
  Shapes out;
  out.reserve(members.size());
  for (const std::size_t i : members) out.push_back(shapes[i]);
  return out;
}

// With `union_of_b` the shapes of b are each oriented (outer rings
// counter-clockwise, holes clockwise) and read by the non-zero rule, so that
// overlapping shapes of b count as their union.
Shapes boolean(cl::ClipType type, const Shapes& a, const Shapes& b, const Scale& scale, bool union_of_b) {
  cl::Clipper clipper;
  clipper.AddPaths(to_paths(a, scale, false), cl::ptSubject, true);
  clipper.AddPaths(to_paths(b, scale, union_of_b), cl::ptClip, true);
  cl::PolyTree tree;
  clipper.Execute(type, tree, cl::pftEvenOdd, union_of_b ? cl::pftNonZero : cl::pftEvenOdd);
  return to_shapes(tree, scale);
}

Shapes boolean(cl::ClipType type, const Shapes& a, const Shapes& b, bool union_of_b = false) {
  const StageTimer timer(Stage::booleans);
  return boolean(type, a, b, Scale(largest_coordinate(b, largest_coordinate(a, 0))), union_of_b);
}

// a minus b, one group of a at a time with the shapes of b that reach into
// its box: nothing of a lies outside its groups, and b counts only where a is.
Shapes difference_by_groups(const Shapes& a, const Shapes& b, bool union_of_b) {
  const StageTimer timer(Stage::booleans);
  const Scale scale(largest_coordinate(b, largest_coordinate(a, 0)));
  std::vector<std::optional<Bounds>> b_boxes;
  b_boxes.reserve(b.size());
  for (const auto& shape : b) b_boxes.push_back(box_of(shape));
  Shapes result;
  for (const Group& group : groups_of(a)) {
    Shapes cuts;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b_boxes[i] && overlap(*b_boxes[i], group.box)) cuts.push_back(b[i]);
    }
    Shapes part = boolean(cl::ctDifference, pick(a, group.members), cuts, scale, union_of_b);
    std::move(part.begin(), part.end(), std::back_inserter(result));
  }
  return result;
}

// Points drawn closer than a print can show are dropped before offsetting:
// Clipper meets every pair of the offset's crossing pieces, and a finely
// drawn outline (tens of thousands of points for one path of curves) gives
// it millions of those.
constexpr double kOffsetTolerance = 0.005;

Shapes simplified(Shapes shapes) {
  for (auto& shape : shapes) {
    shape.outer = simplify_ring(shape.outer, kOffsetTolerance);
    for (auto& hole : shape.holes) hole = simplify_ring(hole, kOffsetTolerance);
  }
  return shapes;
}

}  // namespace

Shapes xor_shapes(const Shapes& a, const Shapes& b) { return boolean(cl::ctXor, a, b); }
Shapes union_shapes(const Shapes& a, const Shapes& b) { return boolean(cl::ctUnion, a, b); }
Shapes difference_shapes(const Shapes& a, const Shapes& b) { return difference_by_groups(a, b, false); }
Shapes difference_all(const Shapes& a, const Shapes& cuts) { return difference_by_groups(a, cuts, true); }

Shapes shrink_shapes(const Shapes& shapes, double distance) {
  if (!(distance > 0)) return shapes;
  const StageTimer timer(Stage::booleans);
  const Scale scale(largest_coordinate(shapes, 0));
  const double delta = scale.to_int_length(distance);
  // Clipper lays round(angle / step) arc steps and then a last one to the
  // join's end, which can reach 1.5 steps; the step is chosen so that even
  // that one stays within the limit.
  const double step = kMaxArcStep / 1.5 * 0.99;
  Shapes result;
  // A shrunk shape stays inside its box, so groups cannot meet.
  for (const Group& group : groups_of(shapes)) {
    cl::ClipperOffset offset;
    offset.ArcTolerance = delta * (1 - std::cos(step / 2));
    // Offsetting reads ring direction: outer rings must run counter-clockwise
    // and holes clockwise.
    offset.AddPaths(to_paths(simplified(pick(shapes, group.members)), scale, true), cl::jtRound, cl::etClosedPolygon);
    cl::PolyTree tree;
    offset.Execute(tree, -delta);
    Shapes part = to_shapes(tree, scale);
    std::move(part.begin(), part.end(), std::back_inserter(result));
  }
  return result;
}

}  // namespace velko
