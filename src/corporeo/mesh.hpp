#pragma once
// Circles, extrusion of shapes into closed solids, and binary STL files.

#include <expected>
#include <filesystem>
#include <string>

#include "corporeo/shapes.hpp"

namespace velko {

// A circle as one shape: 40 points counter-clockwise from (x + r, y), closed
// by repeating the first unless the last already equals it (radius 0).
Shapes circle_polygon(double x, double y, double radius);

// Turns a ring counter-clockwise (or clockwise) as decided by the exact turn
// at its least point; a straight turn there, fewer than four points or an
// open ring leave it as it is.
void orient_contour(Contour& contour, bool counter_clockwise);

// Appends, for each shape whose area is at least 1e-6 mm², a closed solid
// between the heights z0 and z1, facing outward: top and bottom caps from
// the triangulation in the file's floats without facets of zero area, then
// the walls standing on the caps' rim.
void extrude_shapes(const Shapes& shapes, double z0, double z1, Mesh& mesh);

// The 80-byte header of every letter file.
inline constexpr std::string_view kStlHeaderText = "Velko letra corporea ";

// The binary STL bytes of a mesh: header, count, and per facet its unit
// normal, its three vertices and a zero attribute word.
std::string binary_stl_bytes(const Mesh& mesh);

// Writes those bytes in one whole-file write into a new file (an existing
// file or a link under the name is never written through); the error is
// the system's text.
std::expected<void, std::string> write_binary_stl(const std::filesystem::path& path, const Mesh& mesh);
// The same for the file `name` of an open folder (AT_FDCWD: a whole path).
std::expected<void, std::string> write_binary_stl(int folder_fd, const std::string& name, const Mesh& mesh);

}  // namespace velko
