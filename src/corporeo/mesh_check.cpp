/*
 * Tests solids by cancelling directed edges: each facet side adds one for its own direction and
 * takes one off for the reverse, so a closed, consistently wound mesh sums to zero everywhere. One
 * path parses finished STL bytes and reports measurements, counting geometric defects instead of
 * refusing them; the other takes the mesh in memory and answers yes or no, numbering its points
 * first so that an edge packs into one integer. Both compare coordinates exactly, without a
 * tolerance, and sum signed tetrahedron volumes from the origin, whose sign tells which way the
 * facets face.
 */
#include "corporeo/mesh_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "corporeo/mesh.hpp"

namespace velko {
namespace {

using Vertex = std::array<float, 3>;

struct EdgeKey {
  Vertex from;
  Vertex to;
  bool operator==(const EdgeKey&) const = default;
};

struct EdgeHash {
  // Hashing raw bits agrees with == only because read_float has already turned -0 into +0; keys
  // built from other floats need the same step.
  std::size_t operator()(const EdgeKey& key) const {
    std::uint64_t hash = 1469598103934665603ULL;
    for (const Vertex& v : {key.from, key.to}) {
      for (const float f : v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        hash = (hash ^ bits) * 1099511628211ULL;
      }
    }
    return static_cast<std::size_t>(hash);
  }
};

float read_float(const char* at) {
  float value = 0;
  // Copied instead of cast, since 50-byte records leave the floats at unaligned addresses.
  std::memcpy(&value, at, 4);
  return value + 0.0F;  // -0 and +0 meet at one point
}

}  // namespace

std::expected<MeshReport, std::string> check_binary_stl(std::string_view bytes) {
  if (bytes.size() < 84)
    return std::unexpected(fmt::format("{} bytes: shorter than a header and a count", bytes.size()));
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  // Widened before multiplying, so a large count does not wrap in 32 bits. Twelve facets take 84 +
  // 600 = 684 bytes.
  const std::size_t expected = 84 + 50 * static_cast<std::size_t>(count);
  if (bytes.size() != expected) {
    return std::unexpected(fmt::format("{} bytes for {} facets, which take {}", bytes.size(), count, expected));
  }
  MeshReport report;
  report.facets = count;
  // Start values that any finite vertex replaces; with a count of 0 they stay, leaving min above
  // max.
  report.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
  report.max = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                std::numeric_limits<float>::lowest()};
  std::unordered_map<EdgeKey, long, EdgeHash> balance;
  // In a closed mesh every edge is shared, so n facets give at most 3n directed entries: 12 for a
  // tetrahedron's 4 facets.
  balance.reserve(3 * static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < count; ++k) {
    const char* facet = bytes.data() + 84 + 50 * k;
    if (read_float(facet) == 0 && read_float(facet + 4) == 0 && read_float(facet + 8) == 0) ++report.zero_normals;
    Vertex v[3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        v[i][static_cast<std::size_t>(j)] = read_float(facet + 12 + 12 * i + 4 * j);
        report.min[static_cast<std::size_t>(j)] =
            std::min(report.min[static_cast<std::size_t>(j)], v[i][static_cast<std::size_t>(j)]);
        report.max[static_cast<std::size_t>(j)] =
            std::max(report.max[static_cast<std::size_t>(j)], v[i][static_cast<std::size_t>(j)]);
      }
    }
    // The signed volume of the tetrahedron the facet makes with the origin.
    const auto d = [&](int i, int j) { return static_cast<double>(v[i][static_cast<std::size_t>(j)]); };
    report.volume +=
        (d(0, 0) * (d(1, 1) * d(2, 2) - d(1, 2) * d(2, 1)) - d(0, 1) * (d(1, 0) * d(2, 2) - d(1, 2) * d(2, 0)) +
         d(0, 2) * (d(1, 0) * d(2, 1) - d(1, 1) * d(2, 0))) /
        6.0;
    for (int i = 0; i < 3; ++i) {
      const Vertex& a = v[i];
      const Vertex& b = v[(i + 1) % 3];
      if (a == b) continue;
      ++balance[EdgeKey{a, b}];
      // The reverse gets the negated sum, so an edge run twice one way and once back ends at +1
      // and -1.
      --balance[EdgeKey{b, a}];
    }
  }
  for (const auto& [edge, net] : balance) {
    // Only the positive side is added, or each imbalance would count twice. A lone triangle
    // reports 3.
    if (net > 0) report.unpaired_edges += static_cast<std::size_t>(net);
  }
  return report;
}

namespace {

// An open-addressing table from 64-bit keys to counts, sized once for all
// its keys: the task checks meshes of a million facets before writing them.
class CountTable {
 public:
  // The size is a power of two, so that mask_ can wrap indexes, and at least twice the keys: 100
  // keys get 256 slots. The table never grows; a caller must not add more distinct keys than
  // announced, because probing relies on meeting a free slot.
  explicit CountTable(std::size_t keys) {
    std::size_t size = 16;
    while (size < 2 * keys) size *= 2;
    keys_.assign(size, kEmpty);
    counts_.assign(size, 0);
    mask_ = size - 1;
  }
  // The slot of `key`, taken when it was free.
  std::size_t slot(std::uint64_t key) {
    // The product carries the key's low bits upward, and the shift brings those mixed bits down to
    // where the mask reads them.
    std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
    while (keys_[at] != key && keys_[at] != kEmpty) at = (at + 1) & mask_;
    if (keys_[at] == kEmpty) {
      keys_[at] = key;
      ++used_;
    }
    return at;
  }
  long& count(std::size_t at) { return counts_[at]; }
  std::size_t used() const { return used_; }
  const std::vector<long>& counts() const { return counts_; }

 private:
  // Marks a free slot, so this value must never be passed as a key.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> keys_;
  std::vector<long> counts_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

std::uint64_t mix_vertex(const std::array<float, 3>& v) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const float f : v) {
    std::uint32_t bits = 0;
    const float value = f + 0.0F;  // -0 and +0 meet at one point
    std::memcpy(&bits, &value, 4);
    hash = (hash ^ bits) * 1099511628211ULL;
  }
  return hash;
}

}  // namespace

bool is_closed_solid(const Mesh& mesh) {
  // Points are told apart by their exact coordinates: a table of them gives
  // each a number, and an edge is the pair of its ends' numbers.
  std::vector<std::array<float, 3>> points;
  std::vector<std::uint32_t> numbers(3 * mesh.size());
  {
    CountTable table(3 * mesh.size());
    std::vector<std::uint32_t> first_of;  // per table slot, the point's number + 1
    first_of.assign(table.counts().size(), 0);
    for (std::size_t k = 0; k < mesh.size(); ++k) {
      for (std::size_t i = 0; i < 3; ++i) {
        std::array<float, 3> v = mesh[k].v[i];
        for (float& f : v) f += 0.0F;
        std::uint64_t key = mix_vertex(v);
        // Two points whose mixes meet are told apart by probing on.
        std::size_t at = 0;
        // A different point under the same key moves on to key + 1. Nothing is ever removed, so a
        // later equal point walks the same chain and finds its number. The all-ones key is skipped
        // because the table reserves it.
        for (;; ++key) {
          if (key == ~std::uint64_t{0}) key = 0;
          at = table.slot(key);
          if (first_of[at] == 0) {
            points.push_back(v);
            first_of[at] = static_cast<std::uint32_t>(points.size());
            break;
          }
          if (points[first_of[at] - 1] == v) break;
        }
        numbers[3 * k + i] = first_of[at] - 1;
      }
    }
  }
  double volume = 0;
  CountTable edges(3 * mesh.size());
  for (std::size_t k = 0; k < mesh.size(); ++k) {
    const auto& [p, q, r] = mesh[k].v;
    const auto delta = [](float to, float from) { return static_cast<double>(to) - static_cast<double>(from); };
    const double d[3] = {delta(q[0], p[0]), delta(q[1], p[1]), delta(q[2], p[2])};
    const double e[3] = {delta(r[0], p[0]), delta(r[1], p[1]), delta(r[2], p[2])};
    const double c[3] = {d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]};
    // Past this check the three corners differ, so no edge below joins a point to itself.
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) return false;  // a facet without area
    volume +=
        (static_cast<double>(p[0]) * c[0] + static_cast<double>(p[1]) * c[1] + static_cast<double>(p[2]) * c[2]) / 6.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t a = numbers[3 * k + i];
      const std::uint32_t b = numbers[3 * k + (i + 1) % 3];
      const bool low_first = a < b;
      // Both directions share one key, smaller number first: 5 to 2 and 2 to 5 both use 2 in the
      // high half and 5 in the low, and the sign keeps the direction.
      const std::uint64_t key = low_first ? (std::uint64_t{a} << 32 | b) : (std::uint64_t{b} << 32 | a);
      edges.count(edges.slot(key)) += low_first ? 1 : -1;
    }
  }
  // Free slots hold 0, so the whole table can be scanned. An edge met twice each way also
  // balances.
  for (const long count : edges.counts()) {
    if (count != 0) return false;
  }
  // An inside-out mesh has a negative volume and an empty one 0; both are refused.
  return volume > 0;
}

}  // namespace velko
