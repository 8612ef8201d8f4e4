#pragma once
// Reads a binary STL back and measures it: facet count, box, enclosed
// volume, and whether every edge is met once in each direction (a closed,
// consistently wound solid). For the checker tool, the tests and the bench.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corporeo/shapes.hpp"

namespace velko {

struct MeshReport {
  std::size_t facets = 0;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  double volume = 0;               // signed: positive when facets face outward
  std::size_t unpaired_edges = 0;  // directed edges without their reverse
  std::size_t zero_normals = 0;    // facets written with the normal (0, 0, 0)
};

// The bytes of a binary STL: the header, the count and 50 bytes per facet,
// nothing more or less.
std::expected<MeshReport, std::string> check_binary_stl(std::string_view bytes);

// Whether the mesh, as its STL file holds it, is a closed solid wound one
// way with its facets facing outward and none of zero area.
bool is_closed_solid(const Mesh& mesh);

}  // namespace velko
