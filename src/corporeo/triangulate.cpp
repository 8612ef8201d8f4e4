#include "corporeo/triangulate.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "corporeo/orientation.hpp"
#include "corporeo/stage_clock.hpp"

namespace velko {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct Node {
  std::uint32_t vertex = 0;
  std::uint32_t prev = kNone;
  std::uint32_t next = kNone;
  int turn = 0;  // orient2d(prev, this, next)
  bool removed = false;
  bool listed = false;  // filed in the grid of nodes that can block an ear
  bool twin = false;    // another node stands at the same point
};

// How demanding an ear test is; each level is tried only after a whole
// round of the ring found no ear at the level before.
enum class Level {
  proper,   // convex, nothing of the ring inside or on the triangle
  flat,     // a straight or folded-back vertex: cutting it changes no area
  relaxed,  // convex, nothing strictly inside
  convex,   // any convex vertex
  any,      // whatever is next, so that the cut always ends
};

class EarClipper {
 public:
  explicit EarClipper(Triangulation& out) : out_(out) {}

  void run(const Shape& shape) {
    std::uint32_t outer = add_ring(shape.outer, true);
    if (outer == kNone) {
      // Without an outer ring there is nothing to cut; the holes' vertices
      // stay listed but no triangle uses them.
      for (const auto& hole : shape.holes) add_vertices(hole);
      return;
    }
    std::vector<std::uint32_t> holes;
    for (const auto& hole : shape.holes) {
      const std::uint32_t start = add_ring(hole, false);
      if (start != kNone) holes.push_back(leftmost(start));
    }
    std::sort(holes.begin(), holes.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Point pa = point(a);
      const Point pb = point(b);
      return pa.x != pb.x ? pa.x < pb.x : pa.y < pb.y;
    });
    for (const std::uint32_t hole : holes) outer = join_hole(hole, outer);
    mark_twins();
    make_grid();
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) update_turn(i);
    clip(outer);
  }

 private:
  Triangulation& out_;
  std::vector<Node> nodes_;
  // The nodes that can block an ear, filed by position; a node stays filed
  // once it was, and is passed over while it cannot block.
  std::vector<std::vector<std::uint32_t>> cells_;
  double grid_x_ = 0;
  double grid_y_ = 0;
  double cell_w_ = 1;
  double cell_h_ = 1;
  int columns_ = 1;
  int rows_ = 1;
  std::uint32_t ring_size_ = 0;

  Point point(std::uint32_t node) const { return out_.vertices[nodes_[node].vertex]; }

  static std::size_t stored_count(const Contour& contour) {
    std::size_t count = contour.size();
    if (count > 1 && contour.front() == contour.back()) --count;
    return count;
  }

  void add_vertices(const Contour& contour) {
    const std::size_t count = stored_count(contour);
    out_.vertices.insert(out_.vertices.end(), contour.begin(), contour.begin() + static_cast<std::ptrdiff_t>(count));
  }

  // Links a ring's vertices in a cycle, counter-clockwise for the outer ring
  // and clockwise for a hole; answers one of its nodes, or none when empty.
  std::uint32_t add_ring(const Contour& contour, bool counter_clockwise) {
    const std::size_t count = stored_count(contour);
    const auto first_vertex = static_cast<std::uint32_t>(out_.vertices.size());
    add_vertices(contour);
    if (count == 0) return kNone;
    double twice = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Point a = contour[i];
      const Point b = contour[(i + 1) % count];
      twice += a.x * b.y - b.x * a.y;
    }
    const bool reverse = counter_clockwise ? twice < 0 : twice > 0;
    const auto first_node = static_cast<std::uint32_t>(nodes_.size());
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = reverse ? count - 1 - k : k;
      Node node;
      node.vertex = first_vertex + static_cast<std::uint32_t>(i);
      nodes_.push_back(node);
    }
    const auto n = static_cast<std::uint32_t>(count);
    for (std::uint32_t k = 0; k < n; ++k) {
      nodes_[first_node + k].next = first_node + (k + 1) % n;
      nodes_[first_node + k].prev = first_node + (k + n - 1) % n;
    }
    ring_size_ += n;
    return first_node;
  }

  std::uint32_t leftmost(std::uint32_t start) const {
    std::uint32_t best = start;
    for (std::uint32_t p = nodes_[start].next; p != start; p = nodes_[p].next) {
      const Point a = point(p);
      const Point b = point(best);
      if (a.x < b.x || (a.x == b.x && a.y < b.y)) best = p;
    }
    return best;
  }

  int orient(std::uint32_t a, std::uint32_t b, std::uint32_t c) const { return orient2d(point(a), point(b), point(c)); }
  int orient_at(std::uint32_t a, std::uint32_t b, Point c) const { return orient2d(point(a), point(b), c); }

  // Whether the diagonal from node a towards point b leaves a into the
  // region (the ring runs with the region on its left).
  bool locally_inside(std::uint32_t a, Point b) const {
    const std::uint32_t prev = nodes_[a].prev;
    const std::uint32_t next = nodes_[a].next;
    const int turn = orient(prev, a, next);
    if (turn > 0) return orient_at(a, next, b) >= 0 && orient2d(point(a), b, point(prev)) >= 0;
    if (turn == 0) {
      // Both neighbours on one side: a spike, whose angle holds nothing.
      const Point pa = point(a);
      const Point pp = point(prev);
      const Point pn = point(next);
      if ((pp.x - pa.x) * (pn.x - pa.x) + (pp.y - pa.y) * (pn.y - pa.y) > 0) return false;
    }
    return orient2d(point(a), b, point(prev)) > 0 || orient_at(a, next, b) > 0;
  }

  // Whether the ear's new edge from a to c leaves both ends into the region.
  bool diagonal_inside(std::uint32_t a, std::uint32_t c) const {
    return locally_inside(a, point(c)) && locally_inside(c, point(a));
  }

  // Whether the region's angle at m holds the angle at p (both at one point).
  bool sector_contains_sector(std::uint32_t m, std::uint32_t p) const {
    return orient(nodes_[m].prev, m, nodes_[p].prev) > 0 && orient(nodes_[p].next, m, nodes_[m].next) > 0;
  }

  // The node of the outer ring that the hole's leftmost node h is joined to:
  // the nearest boundary crossed by a ray to the left, moved to the vertex
  // seen under the smallest angle when others stand in the way.
  std::uint32_t bridge_target(std::uint32_t h, std::uint32_t outer) const {
    const Point hp = point(h);
    std::uint32_t m = kNone;
    std::uint32_t touching = kNone;
    bool touching_inside = false;
    double best_x = -std::numeric_limits<double>::infinity();
    std::uint32_t p = outer;
    do {
      const std::uint32_t q = nodes_[p].next;
      const Point a = point(p);
      const Point b = point(q);
      if (a == hp) {
        // The hole touches the ring here: a bridge of no length, into the
        // angle of this point that holds the hole.
        const bool inside = locally_inside(p, point(nodes_[h].next));
        if (touching == kNone || (inside && !touching_inside)) {
          touching = p;
          touching_inside = inside;
        }
      }
      if (a.y >= hp.y && hp.y >= b.y && a.y != b.y) {
        double x = a.x + (hp.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (hp.y == a.y) x = a.x;
        if (hp.y == b.y) x = b.x;
        if (x <= hp.x && x > best_x) {
          best_x = x;
          m = a.x < b.x ? p : q;
        }
      }
      p = q;
    } while (p != outer);
    if (touching != kNone) return touching;
    if (m == kNone) return nearest(hp, outer);

    // Vertices inside the triangle of the hole point, the crossing and m
    // can hide m; take the one closest in angle to the ray.
    const Point mp = point(m);
    const Point crossing{best_x, hp.y};
    if (mp.y != hp.y && best_x != hp.x) {
      double tan_min = std::numeric_limits<double>::infinity();
      const std::uint32_t stop = m;
      std::uint32_t best = m;
      p = stop;
      do {
        const Point pp = point(p);
        if (hp.x >= pp.x && pp.x >= mp.x && hp.x != pp.x && in_triangle_closed(hp, crossing, mp, pp)) {
          const double tan = std::abs(hp.y - pp.y) / (hp.x - pp.x);
          const Point bp = point(best);
          if (locally_inside(p, hp) &&
              (tan < tan_min ||
               (tan == tan_min && (pp.x > bp.x || (pp.x == bp.x && sector_contains_sector(best, p)))))) {
            best = p;
            tan_min = tan;
          }
        }
        p = nodes_[p].next;
      } while (p != stop);
      m = best;
    }
    // Of several nodes at that point, the one whose angle the bridge enters.
    const Point chosen = point(m);
    p = m;
    do {
      if (point(p) == chosen && locally_inside(p, hp)) return p;
      p = nodes_[p].next;
    } while (p != m);
    return m;
  }

  std::uint32_t nearest(Point target, std::uint32_t outer) const {
    std::uint32_t best = outer;
    double best_distance = std::numeric_limits<double>::infinity();
    std::uint32_t p = outer;
    do {
      const Point pp = point(p);
      const double distance = std::hypot(pp.x - target.x, pp.y - target.y);
      if (distance < best_distance) {
        best_distance = distance;
        best = p;
      }
      p = nodes_[p].next;
    } while (p != outer);
    return best;
  }

  static bool in_triangle_closed(Point a, Point b, Point c, Point p) {
    int o = orient2d(a, b, c);
    if (o == 0) return false;
    if (o < 0) std::swap(b, c);
    return orient2d(a, b, p) >= 0 && orient2d(b, c, p) >= 0 && orient2d(c, a, p) >= 0;
  }

  // Splices the hole ring in at m: m, h, the hole, h again, m again.
  std::uint32_t join_hole(std::uint32_t h, std::uint32_t outer) {
    const std::uint32_t m = bridge_target(h, outer);
    const auto m2 = static_cast<std::uint32_t>(nodes_.size());
    const std::uint32_t h2 = m2 + 1;
    nodes_.push_back(Node{nodes_[m].vertex});
    nodes_.push_back(Node{nodes_[h].vertex});
    const std::uint32_t m_next = nodes_[m].next;
    const std::uint32_t h_prev = nodes_[h].prev;
    nodes_[m].next = h;
    nodes_[h].prev = m;
    nodes_[m2].next = m_next;
    nodes_[m_next].prev = m2;
    nodes_[h2].next = m2;
    nodes_[m2].prev = h2;
    nodes_[h_prev].next = h2;
    nodes_[h2].prev = h_prev;
    ring_size_ += 2;
    return outer;
  }

  void mark_twins() {
    std::vector<std::uint32_t> order(nodes_.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const Point pa = point(a);
      const Point pb = point(b);
      return pa.x != pb.x ? pa.x < pb.x : pa.y < pb.y;
    });
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (point(order[i]) == point(order[i - 1])) {
        nodes_[order[i]].twin = true;
        nodes_[order[i - 1]].twin = true;
      }
    }
  }

  void make_grid() {
    if (out_.vertices.empty()) return;
    double min_x = out_.vertices[0].x, max_x = min_x, min_y = out_.vertices[0].y, max_y = min_y;
    for (const Point& p : out_.vertices) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    // About two nodes per cell over a square grid of the box.
    const int side = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(nodes_.size()) / 2)), 1, 512);
    columns_ = rows_ = side;
    grid_x_ = min_x;
    grid_y_ = min_y;
    cell_w_ = (max_x - min_x) / side;
    cell_h_ = (max_y - min_y) / side;
    if (!(cell_w_ > 0) || !std::isfinite(cell_w_)) cell_w_ = 1, columns_ = 1;
    if (!(cell_h_ > 0) || !std::isfinite(cell_h_)) cell_h_ = 1, rows_ = 1;
    cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), {});
  }

  int cell_column(double x) const {
    const double at = (x - grid_x_) / cell_w_;
    return !(at > 0) ? 0 : std::min(columns_ - 1, static_cast<int>(at));
  }
  int cell_row(double y) const {
    const double at = (y - grid_y_) / cell_h_;
    return !(at > 0) ? 0 : std::min(rows_ - 1, static_cast<int>(at));
  }

  // A node can block an ear when it is reflex or flat, or when it shares
  // its point with another node (where bridges and touching rings meet).
  void update_turn(std::uint32_t i) {
    Node& node = nodes_[i];
    node.turn = orient(node.prev, i, node.next);
    if (!node.listed && (node.turn <= 0 || node.twin)) {
      node.listed = true;
      const Point p = point(i);
      cells_[static_cast<std::size_t>(cell_row(p.y) * columns_ + cell_column(p.x))].push_back(i);
    }
  }

  // Whether p's edges leave the point v into the triangle's open angle
  // there (v, then `after` and `before` counter-clockwise).
  bool enters_angle(std::uint32_t p, Point v, Point after, Point before) const {
    for (const std::uint32_t q : {nodes_[p].prev, nodes_[p].next}) {
      const Point qp = point(q);
      if (orient2d(v, after, qp) > 0 && orient2d(v, qp, before) > 0) return true;
    }
    return false;
  }

  bool blocked(std::uint32_t ear, bool strict) const {
    const std::uint32_t an = nodes_[ear].prev;
    const std::uint32_t cn = nodes_[ear].next;
    const Point a = point(an);
    const Point b = point(ear);
    const Point c = point(cn);
    const double min_x = std::min({a.x, b.x, c.x});
    const double max_x = std::max({a.x, b.x, c.x});
    const double min_y = std::min({a.y, b.y, c.y});
    const double max_y = std::max({a.y, b.y, c.y});
    const int first_column = cell_column(min_x);
    const int last_column = cell_column(max_x);
    const int last_row = cell_row(max_y);
    for (int row = cell_row(min_y); row <= last_row; ++row) {
      for (int column = first_column; column <= last_column; ++column) {
        for (const std::uint32_t p : cells_[static_cast<std::size_t>(row * columns_ + column)]) {
          const Node& node = nodes_[p];
          if (node.removed || (node.turn > 0 && !node.twin) || p == an || p == ear || p == cn) continue;
          const Point pp = point(p);
          if (pp.x < min_x || pp.x > max_x || pp.y < min_y || pp.y > max_y) continue;
          bool found = false;
          if (pp == a) {
            found = enters_angle(p, a, b, c);
          } else if (pp == b) {
            found = enters_angle(p, b, c, a);
          } else if (pp == c) {
            found = enters_angle(p, c, a, b);
          } else {
            const int ab = orient2d(a, b, pp);
            const int bc = orient2d(b, c, pp);
            const int ca = orient2d(c, a, pp);
            found = strict ? (ab >= 0 && bc >= 0 && ca >= 0) : (ab > 0 && bc > 0 && ca > 0);
          }
          if (found) return true;
        }
      }
    }
    return false;
  }

  bool is_ear(std::uint32_t ear, Level level) {
    const int turn = nodes_[ear].turn;
    switch (level) {
      case Level::proper:
        return turn > 0 && diagonal_inside(nodes_[ear].prev, nodes_[ear].next) && !blocked(ear, true);
      case Level::flat:
        return turn == 0;
      case Level::relaxed:
        return turn > 0 && diagonal_inside(nodes_[ear].prev, nodes_[ear].next) && !blocked(ear, false);
      case Level::convex:
        return turn > 0;
      case Level::any:
        return true;
    }
    return true;
  }

  void emit(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    out_.indices.push_back(nodes_[a].vertex);
    out_.indices.push_back(nodes_[b].vertex);
    out_.indices.push_back(nodes_[c].vertex);
  }

  void clip(std::uint32_t start) {
    if (ring_size_ < 3) return;
    out_.indices.reserve(3 * (ring_size_ - 2));
    std::uint32_t ear = start;
    std::uint32_t stop = ear;
    Level level = Level::proper;
    while (ring_size_ > 3) {
      const std::uint32_t prev = nodes_[ear].prev;
      const std::uint32_t next = nodes_[ear].next;
      if (is_ear(ear, level)) {
        emit(prev, ear, next);
        nodes_[ear].removed = true;
        nodes_[prev].next = next;
        nodes_[next].prev = prev;
        --ring_size_;
        update_turn(prev);
        update_turn(next);
        level = Level::proper;
        // Going on past the next vertex leaves fewer slivers.
        ear = nodes_[next].next;
        stop = ear;
        continue;
      }
      ear = next;
      if (ear == stop && level != Level::any) level = static_cast<Level>(static_cast<int>(level) + 1);
    }
    emit(nodes_[ear].prev, ear, nodes_[ear].next);
  }
};

}  // namespace

Triangulation triangulate_shape(const Shape& shape) {
  const StageTimer timer(Stage::triangulation);
  Triangulation out;
  EarClipper(out).run(shape);
  return out;
}

}  // namespace velko
