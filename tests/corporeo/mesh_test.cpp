/*
 * Checks how flat shapes become solids and how solids become binary STL. Most tests extrude a
 * shape between two heights, pass the mesh through its STL bytes and the checker, and compare
 * paired edges and volume with values worked out by hand. Paired edges show that the surface is
 * closed; a positive volume of the right size shows that it faces outward and covers the right
 * area. The last tests fix the byte layout and the error text of the file writer.
 */
#include "corporeo/mesh.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "common/file_io.hpp"
#include "corporeo/mesh_check.hpp"
#include "corporeo/mesh_support.hpp"

namespace velko {
namespace {

using testing::measure;
using testing::rectangle;
using testing::ring;

// Facet records start at byte 84 and are 50 bytes apart, with the normal in the first 12. memcpy
// is used because such offsets need not be aligned for float.
std::array<float, 3> normal_of(const std::string& stl, std::size_t facet) {
  std::array<float, 3> n{};
  std::memcpy(n.data(), stl.data() + 84 + 50 * facet, 12);
  return n;
}

TEST(CirclePolygon, FortyPointsCounterClockwiseFromTheRight) {
  const Shapes circle = circle_polygon(10, 5, 2);
  ASSERT_EQ(circle.size(), 1U);
  const Contour& outer = circle[0].outer;
  // 40 distinct points plus the first one repeated to close the ring. Point 10 is a quarter turn
  // on, straight above the centre.
  ASSERT_EQ(outer.size(), 41U);
  EXPECT_TRUE(circle[0].holes.empty());
  EXPECT_EQ(outer.front(), (Point{12, 5}));
  EXPECT_EQ(outer.back(), outer.front());
  EXPECT_EQ(outer[10], (Point{10, 7}));
  EXPECT_GT(signed_area(outer), 0);

  const Shapes point = circle_polygon(3, 4, 0);
  // With radius 0 the points coincide, so the ring already ends where it starts and no closing
  // point is added. Such a ring encloses nothing and must extrude to nothing.
  ASSERT_EQ(point[0].outer.size(), 40U);
  Mesh mesh;
  extrude_shapes(point, 0, 1, mesh);
  EXPECT_TRUE(mesh.empty());
}

TEST(ExtrudeShapes, UnitSquareGivesTwelveFacingFacets) {
  // The same square in both directions: the order of the facets and the way they face must not
  // depend on how the ring was drawn.
  for (const Contour& outer : {rectangle(0, 0, 1, 1), ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}})}) {
    Mesh mesh;
    extrude_shapes({Shape{outer, {}}}, 0, 2, mesh);
    ASSERT_EQ(mesh.size(), 12U);
    const std::string stl = binary_stl_bytes(mesh);
    // Two triangles per cap, each written as a top facet followed by its bottom twin, so 0 and 2
    // face up and 1 and 3 down. Four sides of two facets follow, making 12.
    for (std::size_t k : {0U, 2U}) EXPECT_EQ(normal_of(stl, k), (std::array<float, 3>{0, 0, 1}));
    for (std::size_t k : {1U, 3U}) EXPECT_EQ(normal_of(stl, k), (std::array<float, 3>{0, 0, -1}));
    // The side from (0, 0) to (1, 0) first, facing -y.
    for (std::size_t k : {4U, 5U}) EXPECT_EQ(normal_of(stl, k), (std::array<float, 3>{0, -1, 0}));
    EXPECT_EQ(mesh[4].v[0], (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(mesh[4].v[1], (std::array<float, 3>{1, 0, 0}));
    const MeshReport report = measure(mesh);
    EXPECT_EQ(report.unpaired_edges, 0U);
    EXPECT_DOUBLE_EQ(report.volume, 2);
  }
}

TEST(ExtrudeShapes, HolesGetInwardWallsAndTinyShapesNothing) {
  const Shape framed{rectangle(0, 0, 10, 10), {ring({{3, 3}, {3, 7}, {7, 7}, {7, 3}})}};
  const Shape speck{rectangle(20, 20, 20.0001, 20.0001), {}};
  Mesh mesh;
  // The speck comes first and must add no facets. Its side of 0.0001 is far above the spacing of
  // floats near 20, so its corners do not simply merge; it is dropped for being tiny.
  extrude_shapes({speck, framed}, 1, 3, mesh);
  // 8 vertices and one hole: 8 triangles, two caps each, and 16 wall facets.
  EXPECT_EQ(mesh.size(), 32U);
  const MeshReport report = measure(mesh);
  EXPECT_EQ(report.unpaired_edges, 0U);
  // Height 3 - 1 = 2, times the square less its 4 x 4 hole.
  EXPECT_NEAR(report.volume, 2 * (100 - 16), 1e-9);

  Mesh none;
  extrude_shapes({}, 0, 1, none);
  EXPECT_TRUE(none.empty());
}

TEST(ExtrudeShapes, CollinearAndRepeatedVerticesStillCloseTheSolid) {
  // Midpoints on every side and a doubled corner: caps cut there are flat,
  // and the solid must stay closed.
  const Shape shape{ring({{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}),
                    {ring({{0.5, 0.5}, {0.5, 1}, {0.5, 1.5}, {1.5, 1.5}, {1.5, 0.5}, {1, 0.5}})}};
  Mesh mesh;
  extrude_shapes({shape}, 0, 1, mesh);
  const MeshReport report = measure(mesh);
  // The walls have an edge between each pair of neighbouring ring points, midpoints included. If
  // the caps skipped a midpoint, the long cap edge would face two short wall edges and stay
  // unpaired.
  EXPECT_EQ(report.unpaired_edges, 0U);
  EXPECT_NEAR(report.volume, 4 - 1, 1e-9);
}

TEST(ExtrudeShapes, RingsThatTouchOrFoldStillCloseTheSolidFacingOutward) {
  struct Case {
    const char* name;
    Shape shape;
    double area;
  };
  const Case cases[] = {
      // Two lobes meeting at the leftmost point, which the ring passes twice:
      // the corner there turns the other way from the ring.
      {"lobes at the corner", Shape{ring({{0, 0}, {4, 5}, {2, 6}, {0, 0}, {3, -4}, {5, -2}}), {}}, 7 + 7},
      {"lobes clockwise", Shape{ring({{5, -2}, {3, -4}, {0, 0}, {2, 6}, {4, 5}, {0, 0}}), {}}, 7 + 7},
      // Straight runs whose middle points the triangulation cuts as flat ears.
      {"straight runs", Shape{ring({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {0, 2}, {0, 1}}), {}}, 6},
      {"hole touching its ring", Shape{rectangle(0, 0, 4, 4), {ring({{0, 0}, {2, 3}, {3, 2}})}}, 16 - 2.5},
  };
  for (const auto& c : cases) {
    Mesh mesh;
    extrude_shapes({c.shape}, 1, 3, mesh);
    const MeshReport report = measure(mesh);
    EXPECT_EQ(report.unpaired_edges, 0U) << c.name;
    // Each shape is 2 high. Paired edges alone would not notice a cap that covers the wrong
    // region, but the volume does: each lobe has area 7, so both give 2 * 14 = 28.
    EXPECT_NEAR(report.volume, 2 * c.area, 1e-9) << c.name;
    EXPECT_EQ(report.zero_normals, 0U) << c.name;
  }
}

TEST(ClosedSolid, OpenInsideOutAndFlatMeshesAreNot) {
  Mesh cube;
  extrude_shapes({Shape{rectangle(0, 0, 1, 1), {}}}, 0, 1, cube);
  EXPECT_TRUE(is_closed_solid(cube));
  Mesh open = cube;
  // Dropping one facet leaves its three edges without a partner.
  open.pop_back();
  Mesh inside_out = cube;
  // Swapping two corners reverses each facet. The edges still pair up, so only the negative volume
  // gives this mesh away.
  for (Triangle& t : inside_out) std::swap(t.v[1], t.v[2]);
  Mesh with_flat = cube;
  // A triangle with a repeated corner runs along the same edge there and back, so it pairs with
  // itself and adds no volume. Only its missing area can reject it.
  with_flat.push_back(Triangle{{cube[0].v[0], cube[0].v[1], cube[0].v[1]}});
  for (const Mesh* mesh : {&open, &inside_out, &with_flat}) EXPECT_FALSE(is_closed_solid(*mesh));
}

TEST(BinaryStl, LayoutHeaderAndNormals) {
  const std::string empty = binary_stl_bytes({});
  ASSERT_EQ(empty.size(), 84U);
  // 21 bytes of text and 59 zero bytes fill the 80-byte header; the facet count follows, zero
  // here.
  EXPECT_EQ(empty.substr(0, 21), "Velko letra corporea ");
  EXPECT_EQ(empty.substr(21, 59), std::string(59, '\0'));
  EXPECT_EQ(empty.substr(80, 4), std::string(4, '\0'));

  Mesh mesh{Triangle{{{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}}}, Triangle{{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}}};
  const std::string stl = binary_stl_bytes(mesh);
  ASSERT_EQ(stl.size(), 84U + 100U);
  // A facet without area still gets its record, with a zero normal rather than the NaN that
  // dividing by a zero length would give.
  EXPECT_EQ(normal_of(stl, 0), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(normal_of(stl, 1), (std::array<float, 3>{0, 0, 1}));
  // Bytes 132 and 133 close the first record: 84 + 12 for the normal + 36 for the vertices.
  EXPECT_EQ(stl.substr(132, 2), std::string(2, '\0'));
  EXPECT_EQ(stl.substr(0, 80), empty.substr(0, 80));
}

TEST(BinaryStl, WritesTheFileOrAnswersTheSystemsText) {
  // The process id in the name keeps runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("velko-stl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "a.stl";
  ASSERT_TRUE(write_binary_stl(path, {}).has_value());
  EXPECT_EQ(read_file_bytes(path).value(), binary_stl_bytes({}));
  const auto missing = write_binary_stl(folder / "no" / "a.stl", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No existe el archivo o la carpeta (os error 2)");
  // The writer reports a missing parent folder and must not create it.
  EXPECT_FALSE(std::filesystem::exists(folder / "no"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velko
