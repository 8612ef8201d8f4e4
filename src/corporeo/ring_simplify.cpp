#include "corporeo/ring_simplify.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace velko {
namespace {

// How far p lies from the segment's line, or from its start when the
// segment has no length.
double distance_to_chord(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  if (length == 0) return std::hypot(p.x - a.x, p.y - a.y);
  return std::abs(dx * (p.y - a.y) - dy * (p.x - a.x)) / length;
}

}  // namespace

Contour simplify_ring(const Contour& ring, double tolerance) {
  if (ring.size() <= 4 || !(ring.front() == ring.back())) return ring;
  const std::size_t last = ring.size() - 1;  // the repeated first point
  std::vector<bool> keep(ring.size(), false);
  keep[0] = keep[last] = true;
  // The spans still to look at, by their end points; an explicit stack, so
  // a long ring cannot exhaust the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, last}};
  while (!spans.empty()) {
    const auto [from, to] = spans.back();
    spans.pop_back();
    double farthest = -1;
    std::size_t at = from;
    for (std::size_t i = from + 1; i < to; ++i) {
      const double d = distance_to_chord(ring[i], ring[from], ring[to]);
      if (d > farthest) {
        farthest = d;
        at = i;
      }
    }
    // The first span runs from the first point round to itself: its
    // farthest point is always kept, so that the ring keeps an area.
    if (at != from && (farthest > tolerance || (from == 0 && to == last))) {
      keep[at] = true;
      spans.emplace_back(from, at);
      spans.emplace_back(at, to);
    }
  }
  Contour out;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (keep[i]) out.push_back(ring[i]);
  }
  return out;
}

}  // namespace velko
