/*
 * Samples each shape on a regular grid, keeps the points strictly inside it with their distance to
 * the nearest edge, and picks the deepest ones as spots. Each grid row builds one containment test
 * per ring, while a cell index over the edges of all the rings supplies the depths. The candidates
 * depend on neither count nor clearance, so one list can serve several choices. The choice relies
 * on the deepest-first order the sampling leaves behind.
 */
#include "corporeo/hole_spots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "corporeo/orientation.hpp"
#include "corporeo/stage_clock.hpp"

namespace velko {
namespace {

struct Edge {
  Point a;
  Point b;
};

// The distance from p to the edge from a to b, as the grid search defines it.
double edge_distance(Point p, const Edge& edge) {
  const Point a = edge.a;
  const double dx = edge.b.x - a.x;
  const double dy = edge.b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  // An edge of zero length gives t = 0, so the distance is measured to its single point instead of
  // dividing by zero. Otherwise t is clamped to the ends: from (13, 4) to the edge (0, 0)-(10, 0),
  // t = 1.3 becomes 1 and the distance is 5.
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x;
  const double ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

std::vector<Edge> edges_of(const Contour& contour) {
  std::vector<Edge> edges;
  // No edge is added from the last point back to the first, so a ring must repeat its first point
  // to be closed.
  for (std::size_t i = 0; i + 1 < contour.size(); ++i) edges.push_back({contour[i], contour[i + 1]});
  return edges;
}

// The containment test of one ring along one grid row: only the edges whose
// y range holds the row can count, so the others are set aside first.
class RowTest {
 public:
  RowTest(const Contour& contour, double y) : contour_(contour) {
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
      const Point a = contour[i];
      const Point b = contour[i + 1];
      // Both ends are inclusive, so a horizontal edge lying on the row is kept and can still
      // report a boundary.
      if (std::min(a.y, b.y) <= y && y <= std::max(a.y, b.y)) edges_.push_back({a, b});
    }
  }
  // The y of p must be the one given to the constructor, since edges off that row are already
  // gone.
  Containment classify(Point p) const {
    if (contour_.size() < 2) return point_in_contour(p, contour_);
    int winding = 0;
    for (const Edge& edge : edges_) {
      bool boundary = false;
      winding += winding_step(edge.a, edge.b, p, boundary);
      if (boundary) return Containment::boundary;
    }
    return winding != 0 ? Containment::inside : Containment::outside;
  }

 private:
  // Held by reference: the contour must outlive the test.
  const Contour& contour_;
  std::vector<Edge> edges_;
};

// The edges of a shape filed in square cells, so that the nearest one is
// found by looking at the cells around a point, nearest rings first, until
// no farther cell can hold anything nearer. The minimum is the same as over
// all edges.
class EdgeIndex {
 public:
  EdgeIndex(const Shape& shape, const Bounds& box) : box_(box) {
    add(shape.outer);
    for (const auto& hole : shape.holes) add(hole);
    // The floor keeps the cell size above zero for a box without extent, as `column` divides by
    // it.
    const double side = std::max({box.width(), box.height(), 1e-9});
    // About as many cells as edges: 100 edges give 10 columns and 10 rows.
    columns_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(edges_.size()))), 1, 64);
    cell_ = side / columns_;
    cells_.assign(static_cast<std::size_t>(columns_ * columns_), {});
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      const Edge& e = edges_[i];
      // An edge is filed in every cell its bounding box touches, so a search may measure it twice,
      // which leaves the minimum unchanged.
      const int x0 = column(std::min(e.a.x, e.b.x) - box_.min_x);
      const int x1 = column(std::max(e.a.x, e.b.x) - box_.min_x);
      const int y0 = column(std::min(e.a.y, e.b.y) - box_.min_y);
      const int y1 = column(std::max(e.a.y, e.b.y) - box_.min_y);
      for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) cells_[static_cast<std::size_t>(cy * columns_ + cx)].push_back(i);
      }
    }
  }

  double nearest(Point p) const {
    double best = std::numeric_limits<double>::max();
    if (edges_.empty()) return best;
    const int px = column(p.x - box_.min_x);
    const int py = column(p.y - box_.min_y);
    // With cells of 5 and a nearest edge at 7, ring 1 proves only 5, so the search ends after ring
    // 2.
    for (int ring = 0; ring < columns_; ++ring) {
      for (int cy = py - ring; cy <= py + ring; ++cy) {
        if (cy < 0 || cy >= columns_) continue;
        const bool edge_row = cy == py - ring || cy == py + ring;
        // Rows between the top and bottom of the ring visit just its two end cells; the inner ones
        // belong to earlier rings.
        for (int cx = px - ring; cx <= px + ring; cx += edge_row ? 1 : 2 * std::max(ring, 1)) {
          if (cx < 0 || cx >= columns_) continue;
          for (const std::size_t i : cells_[static_cast<std::size_t>(cy * columns_ + cx)]) {
            const double distance = edge_distance(p, edges_[i]);
            if (distance < best) best = distance;
          }
        }
      }
      // Every cell not looked at yet lies at least `ring` whole cells away.
      if (best <= ring * cell_) break;
    }
    return best;
  }

 private:
  void add(const Contour& contour) {
    const auto more = edges_of(contour);
    edges_.insert(edges_.end(), more.begin(), more.end());
  }
  int column(double offset) const {
    // Written negated so that NaN also lands in column 0 before the cast.
    if (!(offset > 0)) return 0;
    return std::min(columns_ - 1, static_cast<int>(offset / cell_));
  }

  Bounds box_;
  std::vector<Edge> edges_;
  int columns_ = 1;
  double cell_ = 1;
  std::vector<std::vector<std::size_t>> cells_;
};

ShapeCandidates candidates_of(const Shape& shape) {
  ShapeCandidates out;
  const auto box = contour_bounds(shape.outer);
  if (!box) return out;
  out.extent = std::max(box->width(), box->height());
  // An extent of 120 gives a step of 2 and 60 samples; an extent of 12 is held to 0.4 and gets 30.
  const double step = std::max(out.extent / 60, 0.4);
  std::optional<EdgeIndex> index;
  for (double y = box->min_y + step / 2; y < box->max_y; y += step) {
    const RowTest outer(shape.outer, y);
    std::vector<RowTest> holes;
    holes.reserve(shape.holes.size());
    for (const auto& hole : shape.holes) holes.emplace_back(hole, y);
    for (double x = box->min_x + step / 2; x < box->max_x; x += step) {
      const Point p{x, y};
      if (outer.classify(p) != Containment::inside) continue;
      bool in_hole = false;
      for (const auto& hole : holes) {
        if (hole.classify(p) != Containment::outside) {
          in_hole = true;
          break;
        }
      }
      if (in_hole) continue;
      // Built at the first point found inside, so a shape the grid misses never pays for it.
      if (!index) index.emplace(shape, *box);
      out.points.push_back({x, y, index->nearest(p)});
    }
  }
  // Stable, so equal depths stay in order of y, then x.
  std::stable_sort(out.points.begin(), out.points.end(),
                   [](const HoleSpot& a, const HoleSpot& b) { return a.depth > b.depth; });
  return out;
}

}  // namespace

HoleCandidates hole_spot_candidates(const Shapes& shapes) {
  const StageTimer timer(Stage::spots);
  HoleCandidates candidates;
  candidates.reserve(shapes.size());
  // A shape without points still gets its entry, keeping results aligned with `shapes`.
  for (const auto& shape : shapes) candidates.push_back(candidates_of(shape));
  return candidates;
}

std::vector<HoleSpot> choose_hole_spots(const HoleCandidates& candidates, std::size_t count, double clearance) {
  std::vector<HoleSpot> spots;
  for (const auto& shape : candidates) {
    std::size_t chosen = 0;
    const std::size_t first = spots.size();
    for (const auto& candidate : shape.points) {
      // Deepest first: once one is too shallow, so are the rest.
      if (chosen >= count || !(candidate.depth >= clearance)) break;
      // Distance is checked against this shape's first spot alone, which exists once `chosen` is
      // above 0. With an extent of 90, a later spot must be more than 30 away.
      if (chosen > 0 && !(std::hypot(candidate.x - spots[first].x, candidate.y - spots[first].y) > shape.extent / 3)) {
        continue;
      }
      spots.push_back(candidate);
      ++chosen;
    }
  }
  return spots;
}

std::vector<HoleSpot> find_hole_spots(const Shapes& shapes, std::size_t count, double clearance) {
  return choose_hole_spots(hole_spot_candidates(shapes), count, clearance);
}

}  // namespace velko
