#pragma once
// Helpers of the letter tests: a mesh measured through its STL bytes, and
// shapes made in a line.

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "corporeo/mesh.hpp"
#include "corporeo/mesh_check.hpp"
#include "corporeo/shapes.hpp"

namespace velko::testing {

inline MeshReport measure(const Mesh& mesh) {
  auto report = check_binary_stl(binary_stl_bytes(mesh));
  EXPECT_TRUE(report.has_value()) << report.error();
  return report.value_or(MeshReport{});
}

// A closed ring through the given points.
inline Contour ring(std::initializer_list<Point> points) {
  Contour contour(points);
  if (!contour.empty() && !(contour.front() == contour.back())) contour.push_back(contour.front());
  return contour;
}

inline Contour rectangle(double x0, double y0, double x1, double y1) {
  return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A regular polygon, counter-clockwise unless told otherwise.
inline Contour polygon(double cx, double cy, double r, int sides, bool clockwise = false) {
  Contour contour;
  for (int i = 0; i < sides; ++i) {
    const double angle = 2 * std::numbers::pi * i / sides * (clockwise ? -1 : 1);
    contour.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
  }
  contour.push_back(contour.front());
  return contour;
}

}  // namespace velko::testing
