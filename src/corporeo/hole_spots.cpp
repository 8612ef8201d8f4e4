#include "corporeo/hole_spots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corporeo/orientation.hpp"

namespace velko {
namespace {

double edge_distance(Point p, const Contour& contour, double nearest) {
  for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
    const Point a = contour[i];
    const Point b = contour[i + 1];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x;
    const double ey = a.y + t * dy - p.y;
    const double distance = std::sqrt(ex * ex + ey * ey);
    if (distance < nearest) nearest = distance;
  }
  return nearest;
}

double depth_in(Point p, const Shape& shape) {
  double nearest = edge_distance(p, shape.outer, std::numeric_limits<double>::max());
  for (const auto& hole : shape.holes) nearest = edge_distance(p, hole, nearest);
  return nearest;
}

bool qualifies(Point p, const Shape& shape, double clearance, double& depth) {
  if (point_in_contour(p, shape.outer) != Containment::inside) return false;
  for (const auto& hole : shape.holes) {
    if (point_in_contour(p, hole) != Containment::outside) return false;
  }
  depth = depth_in(p, shape);
  return depth >= clearance;
}

}  // namespace

std::vector<HoleSpot> find_hole_spots(const Shapes& shapes, std::size_t count, double clearance) {
  std::vector<HoleSpot> spots;
  std::vector<HoleSpot> candidates;
  for (const auto& shape : shapes) {
    if (shape.outer.empty()) continue;
    const auto box = contour_bounds(shape.outer);
    const double extent = std::max(box->width(), box->height());
    const double step = std::max(extent / 60, 0.4);
    candidates.clear();
    for (double y = box->min_y + step / 2; y < box->max_y; y += step) {
      for (double x = box->min_x + step / 2; x < box->max_x; x += step) {
        double depth = 0;
        if (qualifies({x, y}, shape, clearance, depth)) candidates.push_back({x, y, depth});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const HoleSpot& a, const HoleSpot& b) { return a.depth > b.depth; });
    std::size_t chosen = 0;
    const std::size_t first = spots.size();
    for (const auto& candidate : candidates) {
      if (chosen >= count) break;
      if (chosen > 0 && !(std::hypot(candidate.x - spots[first].x, candidate.y - spots[first].y) > extent / 3)) {
        continue;
      }
      spots.push_back(candidate);
      ++chosen;
    }
  }
  return spots;
}

}  // namespace velko
