/*
 * Turns flat shapes into closed triangle solids and writes them as binary STL. extrude_shapes
 * orients the rings of each shape and hands it to extrude_one, which lays two caps and the walls
 * between them on one shared set of points. Triangles are appended to the caller's mesh, so a
 * solid can be built up over several calls. Facet normals are not stored in the mesh; they are
 * worked out from the corner order when the bytes are made, so that order has to be right from the
 * start.
 */
#include "corporeo/mesh.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fcntl.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "corporeo/flat_cap.hpp"
#include "corporeo/orientation.hpp"
#include "corporeo/stage_clock.hpp"
#include "corporeo/triangulate.hpp"

namespace velko {
namespace {

// put_u32 and put_floats copy numbers straight from memory, and binary STL is little-endian.
static_assert(std::endian::native == std::endian::little, "STL numbers are written in the host's byte order");

using Vertex = std::array<float, 3>;

// The corners must run counter-clockwise seen from outside, as the normal follows from their
// order.
void append_facet(Mesh& mesh, const Vertex& a, const Vertex& b, const Vertex& c) {
  mesh.push_back(Triangle{{a, b, c}});
}

// The caps and walls are laid on the points as the file holds them, the
// walls on the caps' rim: whatever the rings were (touching, folded, read
// either way round), every edge is met once in each direction.
void extrude_one(const Shape& shape, float z0, float z1, Mesh& mesh) {
  // Caps and walls all take their corners from cap.points, so shared corners are equal to the last
  // bit and no gap opens between facets.
  const FlatCap cap = flat_cap(triangulate_shape(shape));
  const auto at = [&](std::uint32_t point, float z) { return Vertex{cap.points[point][0], cap.points[point][1], z}; };
  for (const auto& [a, b, c] : cap.triangles) {
    append_facet(mesh, at(a, z1), at(b, z1), at(c, z1));
    // b and c change places so that the lower cap faces down.
    append_facet(mesh, at(a, z0), at(c, z0), at(b, z0));
  }
  for (const auto& [a, b] : cap.rim) {
    // Each rim edge becomes a wall of two triangles split along the diagonal from a below to b
    // above. They run a to b at z0 and b to a at z1, the opposite of the caps' edges there.
    append_facet(mesh, at(a, z0), at(b, z0), at(b, z1));
    append_facet(mesh, at(a, z0), at(b, z1), at(a, z1));
  }
}

void put_u32(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

void put_floats(std::string& out, const float* values, std::size_t count) {
  out.append(reinterpret_cast<const char*>(values), count * sizeof(float));
}

}  // namespace

// The 40 corners lie on the circle, so the flats come slightly inside it: for a radius of 3 the
// middle of a side is at 2.991.
Shapes circle_polygon(double x, double y, double radius) {
  constexpr double kTwoPi = 6.283185307179586;
  Contour outer;
  outer.reserve(41);
  for (int i = 0; i < 40; ++i) {
    const double angle = (static_cast<double>(i) / 40.0) * kTwoPi;
    outer.push_back({x + radius * std::cos(angle), y + radius * std::sin(angle)});
  }
  // The loop stops one step short of the full turn, so the first point has to be repeated; with
  // radius zero all points coincide and none is added.
  if (!(outer.back() == outer.front())) outer.push_back(outer.front());
  return Shapes{Shape{std::move(outer), {}}};
}

// Finds the direction from one corner instead of the whole area: at the leftmost point, the lowest
// of equal ones, a simple ring is convex, so the turn there is the turn of the ring. A ring that
// is unclosed or has fewer than four points is left as it is.
void orient_contour(Contour& contour, bool counter_clockwise) {
  if (contour.size() < 4 || !(contour.front() == contour.back())) return;
  const std::size_t n = contour.size() - 1;  // the ring without its repeat
  std::size_t least = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const Point p = contour[i];
    const Point q = contour[least];
    if (p.x < q.x || (p.x == q.x && p.y < q.y)) least = i;
  }
  const Point corner = contour[least];
  // Copies of the corner beside it would give no turn, so both searches walk on to the first point
  // that differs.
  std::size_t before = least;
  std::size_t after = least;
  for (std::size_t step = 1; step < n; ++step) {
    // Adding n first keeps the unsigned subtraction from wrapping below zero.
    const std::size_t i = (least + n - step) % n;
    if (!(contour[i] == corner)) {
      before = i;
      break;
    }
  }
  for (std::size_t step = 1; step < n; ++step) {
    const std::size_t i = (least + step) % n;
    if (!(contour[i] == corner)) {
      after = i;
      break;
    }
  }
  if (before == least || after == least) return;
  const int turn = orient2d(contour[before], corner, contour[after]);
  // The ring folds back on itself at this corner, which tells no direction, so it is left alone.
  if (turn == 0) return;
  // Reversing keeps the ring closed, since its first and last points are equal.
  if ((turn > 0) != counter_clockwise) std::reverse(contour.begin(), contour.end());
}

void extrude_shapes(const Shapes& shapes, double z0, double z1, Mesh& mesh) {
  const auto bottom = static_cast<float>(z0);
  const auto top = static_cast<float>(z1);
  for (const auto& source : shapes) {
    Shape shape = source;
    orient_contour(shape.outer, true);
    for (auto& hole : shape.holes) orient_contour(hole, false);
    // Slivers under a millionth of a square unit are skipped; the absolute value makes the test
    // independent of the sign of the area.
    if (std::abs(shape_area(shape)) < 1e-6) continue;
    extrude_one(shape, bottom, top, mesh);
  }
}

std::string binary_stl_bytes(const Mesh& mesh) {
  std::string out;
  // 84 is the 80-byte header plus the 4-byte count; 50 is twelve 4-byte floats plus 2 attribute
  // bytes per facet.
  out.reserve(84 + 50 * mesh.size());
  out.append(kStlHeaderText);
  // Fills the header up to 80 bytes; the text must not be longer, or the unsigned difference would
  // wrap to a huge count.
  out.append(80 - kStlHeaderText.size(), '\0');
  put_u32(out, static_cast<std::uint32_t>(mesh.size()));
  for (const Triangle& t : mesh) {
    const auto& [p, q, r] = t.v;
    // In doubles, so that a thin facet does not lose its normal to rounding.
    const auto delta = [](float to, float from) { return static_cast<double>(to) - static_cast<double>(from); };
    const double d[3] = {delta(q[0], p[0]), delta(q[1], p[1]), delta(q[2], p[2])};
    const double e[3] = {delta(r[0], p[0]), delta(r[1], p[1]), delta(r[2], p[2])};
    const double c[3] = {d[1] * e[2] - d[2] * e[1], d[2] * e[0] - d[0] * e[2], d[0] * e[1] - d[1] * e[0]};
    // The floor avoids dividing by zero: a facet without area gets a zero normal instead of NaN.
    const double length = std::max(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), 1e-300);
    const float normal[3] = {static_cast<float>(c[0] / length), static_cast<float>(c[1] / length),
                             static_cast<float>(c[2] / length)};
    put_floats(out, normal, 3);
    for (const auto& vertex : t.v) put_floats(out, vertex.data(), 3);
    out.append(2, '\0');
  }
  return out;
}

std::expected<void, std::string> write_binary_stl(const std::filesystem::path& path, const Mesh& mesh) {
  return write_binary_stl(AT_FDCWD, path.native(), mesh);
}

std::expected<void, std::string> write_binary_stl(int folder_fd, const std::string& name, const Mesh& mesh) {
  const StageTimer timer(Stage::stl);
  // All bytes are ready before the file is created, and an existing name is refused rather than
  // overwritten.
  const std::string bytes = binary_stl_bytes(mesh);
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  if (auto wrote = write_all(fd.get(), bytes); !wrote) return wrote;
  return fd.close();
}

}  // namespace velko
