#include "corporeo/flat_cap.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include "corporeo/orientation.hpp"

namespace velko {
namespace {

using Index = std::uint32_t;
using Corners = std::array<Index, 3>;

std::uint64_t edge_key(Index from, Index to) { return (static_cast<std::uint64_t>(from) << 32) | to; }

class CapHealer {
 public:
  explicit CapHealer(FlatCap& cap) : cap_(cap) {}

  Index point_of(Point p) {
    // -0 and +0 are one point.
    const std::array<float, 2> rounded{static_cast<float>(p.x) + 0.0F, static_cast<float>(p.y) + 0.0F};
    const std::uint64_t key = (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(rounded[0])) << 32) |
                              std::bit_cast<std::uint32_t>(rounded[1]);
    const auto [it, added] = index_.try_emplace(key, static_cast<Index>(cap_.points.size()));
    if (added) cap_.points.push_back(rounded);
    return it->second;
  }

  void add(const Corners& corners) {
    const auto id = static_cast<Index>(triangles_.size());
    triangles_.push_back(corners);
    alive_.push_back(true);
    if (indexed_) index_edges(id);
    if (is_flat(corners)) flat_.push_back(id);
  }

  // Drops the flat triangles one by one, splitting the neighbour across the
  // long edge of each at its middle point. A split can only leave flat
  // triangles where the neighbour was flat too; the bound on the rounds
  // keeps a pathological pile of those from running on.
  void heal() {
    if (flat_.empty()) return;
    // Only a cap with flat triangles needs to find neighbours.
    indexed_ = true;
    for (Index id = 0; id < triangles_.size(); ++id) index_edges(id);
    std::size_t rounds = 4 * triangles_.size() + 64;
    while (!flat_.empty() && rounds-- > 0) {
      const Index id = flat_.back();
      flat_.pop_back();
      if (!alive_[id]) continue;
      const Corners corners = triangles_[id];
      remove(id);
      const auto middle = middle_corner(corners);
      if (!middle) continue;  // two corners on one point: the neighbours meet each other
      const Index m = corners[*middle];
      const Index s = corners[(*middle + 1) % 3];
      const Index t = corners[(*middle + 2) % 3];
      const auto across = owners_.find(edge_key(t, s));
      if (across == owners_.end() || across->second.empty()) continue;  // the rim now runs s, m, t
      const Index neighbour = across->second.back();
      Corners n = triangles_[neighbour];
      while (!(n[0] == t && n[1] == s)) std::rotate(n.begin(), n.begin() + 1, n.end());
      remove(neighbour);
      add({t, m, n[2]});
      add({m, s, n[2]});
    }
  }

  void finish() {
    double twice_area = 0;
    for (std::size_t id = 0; id < triangles_.size(); ++id) {
      if (!alive_[id] || is_flat(triangles_[id])) continue;
      cap_.triangles.push_back(triangles_[id]);
      const Point a = point(triangles_[id][0]), b = point(triangles_[id][1]), c = point(triangles_[id][2]);
      twice_area += (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    }
    if (twice_area < 0) {
      for (auto& corners : cap_.triangles) std::swap(corners[1], corners[2]);
    }
    // Each edge's count one way minus the other, kept under its lower-first
    // key.
    std::unordered_map<std::uint64_t, long> net;
    for (const auto& corners : cap_.triangles) {
      for (std::size_t k = 0; k < 3; ++k) {
        const Index a = corners[k], b = corners[(k + 1) % 3];
        net[a < b ? edge_key(a, b) : edge_key(b, a)] += a < b ? 1 : -1;
      }
    }
    for (const auto& [key, count] : net) {
      const auto low = static_cast<Index>(key >> 32);
      const auto high = static_cast<Index>(key & 0xFFFFFFFFU);
      for (long k = 0; k < std::abs(count); ++k) {
        cap_.rim.push_back(count > 0 ? std::array<Index, 2>{low, high} : std::array<Index, 2>{high, low});
      }
    }
    std::sort(cap_.rim.begin(), cap_.rim.end());
  }

 private:
  Point point(Index i) const {
    return {static_cast<double>(cap_.points[i][0]), static_cast<double>(cap_.points[i][1])};
  }

  bool is_flat(const Corners& c) const {
    return c[0] == c[1] || c[1] == c[2] || c[2] == c[0] || orient2d(point(c[0]), point(c[1]), point(c[2])) == 0;
  }

  // The corner that lies between the other two on their line, when the
  // three corners are distinct points.
  std::optional<std::size_t> middle_corner(const Corners& c) const {
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) {
      const Point m = point(c[k]), s = point(c[(k + 1) % 3]), t = point(c[(k + 2) % 3]);
      const bool within_x = std::min(s.x, t.x) <= m.x && m.x <= std::max(s.x, t.x);
      const bool within_y = std::min(s.y, t.y) <= m.y && m.y <= std::max(s.y, t.y);
      if (within_x && within_y) return k;
    }
    return std::nullopt;
  }

  void index_edges(Index id) {
    const Corners& c = triangles_[id];
    for (std::size_t k = 0; k < 3; ++k) owners_[edge_key(c[k], c[(k + 1) % 3])].push_back(id);
  }

  void remove(Index id) {
    alive_[id] = false;
    const Corners& c = triangles_[id];
    for (std::size_t k = 0; k < 3; ++k) {
      auto& list = owners_[edge_key(c[k], c[(k + 1) % 3])];
      list.erase(std::find(list.begin(), list.end(), id));
    }
  }

  FlatCap& cap_;
  std::unordered_map<std::uint64_t, Index> index_;
  std::vector<Corners> triangles_;
  std::vector<bool> alive_;
  std::unordered_map<std::uint64_t, std::vector<Index>> owners_;
  std::vector<Index> flat_;
  bool indexed_ = false;
};

}  // namespace

FlatCap flat_cap(const Triangulation& cut) {
  FlatCap cap;
  CapHealer healer(cap);
  std::vector<Index> rounded;
  rounded.reserve(cut.vertices.size());
  for (const Point& p : cut.vertices) rounded.push_back(healer.point_of(p));
  for (std::size_t i = 0; i + 2 < cut.indices.size(); i += 3) {
    healer.add({rounded[cut.indices[i]], rounded[cut.indices[i + 1]], rounded[cut.indices[i + 2]]});
  }
  healer.heal();
  healer.finish();
  return cap;
}

}  // namespace velko
