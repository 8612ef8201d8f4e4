#include "corporeo/mesh_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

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
  std::memcpy(&value, at, 4);
  return value + 0.0F;  // -0 and +0 meet at one point
}

}  // namespace

std::expected<MeshReport, std::string> check_binary_stl(std::string_view bytes) {
  if (bytes.size() < 84)
    return std::unexpected(fmt::format("{} bytes: shorter than a header and a count", bytes.size()));
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  const std::size_t expected = 84 + 50 * static_cast<std::size_t>(count);
  if (bytes.size() != expected) {
    return std::unexpected(fmt::format("{} bytes for {} facets, which take {}", bytes.size(), count, expected));
  }
  MeshReport report;
  report.facets = count;
  report.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max()};
  report.max = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                std::numeric_limits<float>::lowest()};
  std::unordered_map<EdgeKey, long, EdgeHash> balance;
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
      --balance[EdgeKey{b, a}];
    }
  }
  for (const auto& [edge, net] : balance) {
    if (net > 0) report.unpaired_edges += static_cast<std::size_t>(net);
  }
  return report;
}

bool is_closed_solid(const Mesh& mesh) {
  const auto report = check_binary_stl(binary_stl_bytes(mesh));
  return report && report->unpaired_edges == 0 && report->zero_normals == 0 && report->volume > 0;
}

}  // namespace velko
