/*
 * Measures outlines: boxes are grown point by point, and areas come from the shoelace sum, where
 * holes are subtracted from the outer ring whichever way either is wound.
 */
#include "corporeo/shapes.hpp"

#include <algorithm>
#include <cmath>

namespace velko {

namespace {

void extend(std::optional<Bounds>& box, const Contour& contour) {
  for (const auto& p : contour) {
    if (!box) {
      box = Bounds{p.x, p.y, p.x, p.y};
      continue;
    }
    box->min_x = std::min(box->min_x, p.x);
    box->min_y = std::min(box->min_y, p.y);
    box->max_x = std::max(box->max_x, p.x);
    box->max_y = std::max(box->max_y, p.y);
  }
}

}  // namespace

std::optional<Bounds> outline_bounds(const Shapes& shapes) {
  std::optional<Bounds> box;
  for (const auto& shape : shapes) extend(box, shape.outer);
  return box;
}

std::optional<Bounds> contour_bounds(const Contour& contour) {
  std::optional<Bounds> box;
  extend(box, contour);
  return box;
}

double signed_area(const Contour& contour) {
  if (contour.size() < 3 || !(contour.front() == contour.back())) return 0;
  double twice = 0;
  // Each edge adds twice the signed area of its triangle with the origin. For the unit square
  // taken counter-clockwise from (0, 0) the terms are 0, 1, 1 and 0, so the area is 2 / 2 = 1.
  for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
    twice += contour[i].x * contour[i + 1].y - contour[i + 1].x * contour[i].y;
  }
  return twice / 2;
}

double shape_area(const Shape& shape) {
  double area = std::abs(signed_area(shape.outer));
  for (const auto& hole : shape.holes) area -= std::abs(signed_area(hole));
  return area;
}

double total_area(const Shapes& shapes) {
  double sum = 0;
  for (const auto& shape : shapes) sum += std::abs(shape_area(shape));
  return sum;
}

}  // namespace velko
