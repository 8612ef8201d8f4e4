/*
 * Runs the SVG-to-STL letter task end to end in a temporary folder and checks what it leaves on
 * disk: a body mesh, a lid mesh and a text sheet, in that order. The fixture writes a drawing,
 * passes options as JSON text and reads the results back, and its mesh loader checks closure,
 * volume sign and size on the way. A few tests call the outline, mesh or summary functions
 * directly, where coordinates or bounds must be chosen exactly. Output folders get a number when
 * their name is taken, so tests that loop over one drawing name delete the folder between runs.
 */
#include "corporeo/letter_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "common/file_io.hpp"
#include "corporeo/letter_outline.hpp"
#include "corporeo/mesh_support.hpp"
#include "corporeo/orientation.hpp"
#include "corporeo/polygons.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// The leading newlines belong to the expected text: the first ends the last line of the summary or
// of the notes, the second leaves a blank line. With no notes the summary line already has its own
// newline, so two blank lines appear.
constexpr std::string_view kAdvice =
    "\n\nImprimí la tapa con la cara sobre la cama. Para luz frontal usá PLA o PETG blanco; para halo, opaco.\n"
    "Probá primero con algo chico: la tolerancia depende de cada impresora.\n";

// The leading :: matters: inside velko the plain name testing finds velko::testing from
// mesh_support.hpp, not GoogleTest's namespace.
class LetterTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place with a unique suffix, so the pattern must be a
    // writable string, not a literal.
    std::string pattern = (fs::temp_directory_path() / "velko-letra-XXXXXX").string();
    folder_ = fs::path(::mkdtemp(pattern.data()));
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the caller gets the path. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A 150 x 50 drawing comes out at 300 x 100 mm with the default width, a scale of 2. The sizes
  // and facet counts below rest on this.
  fs::path letra() {
    return write(
        "letra.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 150 50"><rect width="150" height="50"/></svg>)");
  }
  std::vector<fs::path> run(const fs::path& svg, const char* options = "{}") {
    auto result = task_svg_stl(svg, Json::parse(options));
    // ASSERT_* cannot be used in a function that returns a value, so a failure is recorded here
    // and an empty list is returned.
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result.value_or(std::vector<fs::path>{});
  }
  // Returns the error text. An unexpected success is recorded as a failure and gives "", which
  // matches none of the expected messages.
  std::string fails(const fs::path& svg, const char* options = "{}") {
    auto result = task_svg_stl(svg, Json::parse(options));
    EXPECT_FALSE(result.has_value());
    return result ? "" : result.error();
  }
  static MeshReport stl(const fs::path& path) {
    const std::string bytes = read_file_bytes(path).value_or("");
    auto report = check_binary_stl(bytes);
    EXPECT_TRUE(report.has_value()) << path;
    // If the check rejects the bytes, an empty report takes its place, so the comparisons below
    // still run and add their own failures.
    const MeshReport r = report.value_or(MeshReport{});
    // Every mesh is a closed solid facing outward.
    EXPECT_EQ(r.unpaired_edges, 0U) << path;
    EXPECT_GT(r.volume, 0) << path;
    // Binary STL is an 80-byte header, a 4-byte count and 50 bytes per facet, so a truncated file
    // or trailing bytes show up here.
    EXPECT_EQ(bytes.size(), 84 + 50 * r.facets);
    return r;
  }
  static std::string sheet(const fs::path& path) { return read_file_bytes(path).value_or(""); }

  fs::path folder_;
};

TEST_F(LetterTask, FrontalLetterWithTheDefaults) {
  const auto paths = run(letra());
  const fs::path out = folder_ / "letra corpóreo";
  // The order of the paths is part of the contract: the other tests index body, lid and sheet as
  // 0, 1 and 2.
  ASSERT_EQ(paths, (std::vector<fs::path>{out / "letra - cuerpo.stl", out / "letra - tapa.stl", out / "medidas.txt"}));

  const MeshReport body = stl(paths[0]);
  // Walls: a ring of 4 + 4 corners gives 32 facets. Floor: 4 corners and two 40-sided holes make
  // 84 vertices, so 86 triangles per cap, 172 for both, plus 168 side facets, 340. Together 372,
  // and 84 + 50 * 372 = 18684 bytes.
  EXPECT_EQ(body.facets, 372U);
  EXPECT_EQ(fs::file_size(paths[0]), 18684U);
  EXPECT_EQ(body.min, (std::array<float, 3>{0, 0, 0}));
  // The body stops one lid thickness short of the full depth: 40 - 1.2 = 38.8.
  EXPECT_EQ(body.max, (std::array<float, 3>{300, 100, 38.8F}));
  EXPECT_NEAR(body.volume, 118209.86, 0.01);

  const MeshReport lid = stl(paths[1]);
  EXPECT_EQ(lid.facets, 44U);
  // The face is 300 * 100 * 1.2 = 36000. The lip starts 2 + 0.3 mm inside the outline, so its
  // outer edge is 295.4 x 95.4; a rim 1.2 mm thick has an area of 932.16, and 3 mm of it adds
  // 2796.48.
  EXPECT_NEAR(lid.volume, 38796.48, 0.01);
  // Face plus lip: 1.2 + 3. The lid lies with its face at z = 0 and the lip pointing up.
  EXPECT_EQ(lid.max[2], 4.2F);

  // The byte order mark belongs to the file only; letter_summary_text returns the text without it,
  // as the LetterSummary test shows.
  EXPECT_EQ(sheet(paths[2]), std::string("\xEF\xBB\xBF") +
                                 "Letra corpórea de 300 x 100 mm, 40 mm de profundidad\n"
                                 "Luz: frontal (la luz sale por la tapa)\n"
                                 "Tapa 1.2 mm, pared 2 mm, fondo 2 mm, tolerancia de encastre 0.3 mm, labio 3 mm\n"
                                 "2 agujero(s) de 4 mm en el fondo para fijarlo a la pared" +
                                 std::string(kAdvice));
  // The STL header is the same for every letter.
  EXPECT_EQ(read_file_bytes(paths[0]).value().substr(0, 80), read_file_bytes(paths[1]).value().substr(0, 80));
}

TEST_F(LetterTask, HaloLetterHasNoBackAndStandsOnSpacers) {
  const auto paths = run(letra(), R"({"luz":"halo"})");
  ASSERT_EQ(paths.size(), 3U);
  const MeshReport body = stl(paths[0]);
  // Only the ring of walls is left, 8 corners and so 32 facets, and it ends at 40 - 3 = 37 because
  // the halo lid is 3 mm thick.
  EXPECT_EQ(body.facets, 32U);
  EXPECT_EQ(body.max[2], 37);
  const MeshReport lid = stl(paths[1]);
  // Face and lip take 12 + 32 = 44 facets. Each spacer is a 40-sided tube with 80 vertices: 160
  // cap facets and 160 side facets. So 44 + 2 * 320 = 684.
  EXPECT_EQ(lid.facets, 684U);
  // The spacers rise from the lid through the whole depth and then past it by the gap to the wall:
  // 40 + 25 = 65.
  EXPECT_EQ(lid.max[2], 65);
  EXPECT_EQ(sheet(paths[2]), std::string("\xEF\xBB\xBF") +
                                 "Letra corpórea de 300 x 100 mm, 40 mm de profundidad\n"
                                 "Luz: halo (la luz sale para atrás, contra la pared)\n"
                                 "Tapa 3 mm, pared 2 mm, sin fondo, tolerancia de encastre 0.3 mm, labio 3 mm\n"
                                 "2 separador(es) de 8 mm (agujero de 3,5 mm para tornillo) que despegan el cartel 25 "
                                 "mm de la pared" +
                                 std::string(kAdvice));
}

TEST_F(LetterTask, NotesAndTheirNumbers) {
  struct Case {
    const char* options;
    std::vector<std::string> notes;
    std::string line3;
  };
  // Numbers may arrive as JSON numbers or as strings with a decimal comma; either way the sheet
  // prints them with a point, "2,5" as 2.5. The size and light lines are not compared here, so the
  // height of 123.456 only has to be accepted.
  const Case cases[] = {
      {R"({"fijacion":false})", {}, "Tapa 1.2 mm, pared 2 mm, fondo 2 mm, tolerancia de encastre 0.3 mm, labio 3 mm"},
      {R"({"fijacion":false,"cable":"2,5","cable_pos":"abajo"})",
       {"salida del cable de 2.5 mm por la pared de abajo"},
       "Tapa 1.2 mm, pared 2 mm, fondo 2 mm, tolerancia de encastre 0.3 mm, labio 3 mm"},
      {R"({"luz":"ambas","cable":0,"separacion":"12,5","alto":123.456})",
       {"2 separador(es) de 8 mm (agujero de 3,5 mm para tornillo) que despegan el cartel 12.5 mm de la pared"},
       "Tapa 1.2 mm, pared 2 mm, sin fondo, tolerancia de encastre 0.3 mm, labio 3 mm"},
      // The lip is held to the hollow: 5 - 1.2 - 2 = 1.8 mm.
      {R"({"profundidad":5,"fijacion":false,"cable":0})",
       {"labio reducido a 1.8 mm para que la tapa cierre"},
       "Tapa 1.2 mm, pared 2 mm, fondo 2 mm, tolerancia de encastre 0.3 mm, labio 1.8 mm"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_ / "letra corpóreo");
    const auto paths = run(letra(), c.options);
    ASSERT_EQ(paths.size(), 3U);
    // Called for the checks inside stl(); the reports themselves are not needed.
    stl(paths[0]);
    stl(paths[1]);
    std::string notes;
    for (std::size_t i = 0; i < c.notes.size(); ++i) notes += (i ? "\n" : "") + c.notes[i];
    const std::string text = sheet(paths[2]);
    // Finds the ends of the first three lines. The third holds the measures, and what follows it
    // must be exactly the notes and the advice, so an extra or missing note fails too.
    const std::size_t first = text.find('\n');
    const std::size_t second = text.find('\n', first + 1);
    const std::size_t third = text.find('\n', second + 1);
    EXPECT_EQ(text.substr(second + 1, third - second - 1), c.line3) << c.options;
    EXPECT_EQ(text.substr(third + 1), notes + std::string(kAdvice)) << c.options;
  }
}

TEST(LetterSummary, WholeMillimetresAndNoNotes) {
  CorporeoParams params;
  // Only the overall size and depth are rounded to whole millimetres; the measures on the third
  // line keep their decimals.
  EXPECT_EQ(letter_summary_text(params, Bounds{0, 0, 300, 123.456}, {}),
            "Letra corpórea de 300 x 123 mm, 40 mm de profundidad\n"
            "Luz: frontal (la luz sale por la tapa)\n"
            "Tapa 1.2 mm, pared 2 mm, fondo 2 mm, tolerancia de encastre 0.3 mm, labio 3 mm\n" +
                std::string(kAdvice));
  // An exact half goes to the even neighbour.
  params.profundidad = 40.5;
  params.luz = LightMode::both;
  // 122.5 goes down to 122, 123.5 up to 124 and the depth of 40.5 down to 40; rounding halves
  // upward would give 123, 124 and 41.
  EXPECT_TRUE(letter_summary_text(params, Bounds{0, 0, 122.5, 123.5}, {"a", "b"})
                  .starts_with("Letra corpórea de 122 x 124 mm, 40 mm de profundidad\nLuz: frontal + halo\n"));
  // Notes are joined with one newline between them and none after the last, since the advice
  // brings its own.
  EXPECT_TRUE(letter_summary_text(params, Bounds{}, {"a", "b"}).ends_with("labio 3 mm\na\nb" + std::string(kAdvice)));
}

TEST_F(LetterTask, ReducedLipIsBuiltAtItsHeight) {
  const auto paths = run(letra(), R"({"profundidad":5})");
  const MeshReport lid = stl(paths[1]);
  // The lip is cut to 5 - 1.2 - 2 = 1.8 mm, so the lid is 1.2 + 1.8 = 3 mm tall and the body 5 -
  // 1.2 = 3.8 mm. The sheet and the mesh must agree on the reduced value.
  EXPECT_FLOAT_EQ(lid.max[2], 3.0F);
  const MeshReport body = stl(paths[0]);
  EXPECT_FLOAT_EQ(body.max[2], 3.8F);
}

TEST_F(LetterTask, CableNotchAndFullHeightNotch) {
  // Cable 10 through the lower wall: the notch runs from 2 to 12 mm.
  const auto paths = run(letra(), R"({"cable":10,"cable_pos":"costado"})");
  const std::string bytes = read_file_bytes(paths[0]).value();
  // Collects each distinct z in the file. An unexpected extra level, such as a wall split at the
  // wrong height, then appears as one more element.
  std::set<float> heights;
  for (std::size_t k = 0; k < (bytes.size() - 84) / 50; ++k) {
    for (int i = 0; i < 3; ++i) {
      float z = 0;
      // Past the 84 leading bytes and k facets of 50, skip the 12-byte normal and i vertices of 12
      // bytes; z is the third float, at offset 8.
      std::memcpy(&z, bytes.data() + 84 + 50 * k + 12 + 12 * i + 8, 4);
      heights.insert(z);
    }
  }
  // Floor from 0 to 2, notch from 2 to 2 + 10 = 12, walls up to 40 - 1.2 = 38.8.
  EXPECT_EQ(heights, (std::set<float>{0, 2, 12, 38.8F}));
  EXPECT_EQ(stl(paths[0]).zero_normals, 0U);

  // A notch up to the top of the walls leaves no flat wall behind.
  fs::remove_all(folder_ / "letra corpóreo");
  // A 40 mm cable would reach 2 + 40 = 42, well over walls that end at 20 - 1.2 = 18.8. The notch
  // takes their whole height, and a wall piece of zero height above it would show up as zero
  // normals.
  const auto full = run(letra(), R"({"cable":40,"cable_pos":"abajo","profundidad":20})");
  const MeshReport body = stl(full[0]);
  EXPECT_EQ(body.zero_normals, 0U);
  EXPECT_FLOAT_EQ(body.max[2], 18.8F);
}

TEST_F(LetterTask, TheLidTurnedOverFitsAnAsymmetricLetter) {
  // An L: the turned-over lid must land inside the opening, not beside it.
  const std::string l =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 100"><path d="M0 0H20V80H60V100H0Z"/></svg>)";
  CorporeoParams params;
  // The drawing is 60 units wide, so this width makes one unit one millimetre.
  params.ancho = 60;
  auto outline = build_letter_outline(l, params);
  ASSERT_TRUE(outline.has_value());
  const LetterMeshes meshes = build_letter_meshes(params, outline->outline, outline->inner, outline->bounds);
  // Mirroring as width - x is right only because the outline starts at x = 0.
  const double width = outline->bounds.max_x;
  // Tells whether each lip vertex lies strictly inside a hollow and keeps the clearance from its
  // walls. With turn_over the lid is mirrored as when it is closed onto the body; without it the
  // lid is taken as it is printed.
  const auto fits = [&](bool turn_over) {
    for (const Triangle& t : meshes.lid) {
      for (const auto& v : t.v) {
        // Only the lip enters the body. Vertices of the face, up to tapa, are skipped with a small
        // margin for float rounding.
        if (v[2] <= params.tapa + 0.01F) continue;  // the face
        // Turned over about the y axis and moved back under the letter.
        const Point p{turn_over ? width - static_cast<double>(v[0]) : v[0], v[1]};
        bool inside = false;
        for (const Shape& hollow : outline->inner) {
          inside = inside || point_in_contour(p, hollow.outer) == Containment::inside;
        }
        if (!inside) return false;
        // At least the clearance away from the inner faces of the walls.
        for (const Shape& hollow : outline->inner) {
          // The ring repeats its first point at the end, so stopping one short of the size covers
          // each edge, the closing one included.
          for (std::size_t i = 0; i + 1 < hollow.outer.size(); ++i) {
            const Point a = hollow.outer[i];
            const Point b = hollow.outer[i + 1];
            const double dx = b.x - a.x, dy = b.y - a.y;
            // Position of the nearest point along the edge, held to 0..1 so that it never leaves
            // the segment. From (2, 2) to (2, 98), the point (2.3, 50) gives 48 * 96 / 9216 = 0.5
            // and a distance of 0.3, just the default clearance.
            const double t2 = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            // The 1e-4 allows for mesh coordinates being floats while the outline is in doubles.
            if (std::hypot(a.x + t2 * dx - p.x, a.y + t2 * dy - p.y) < params.tolerancia - 1e-4) return false;
          }
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(fits(true));
  // Guards the test itself: the upright of the L spans x = 0..20 in the letter but 40..60 in the
  // printed lid, so an unmirrored lid must miss. A symmetric letter would pass both ways and prove
  // nothing.
  EXPECT_FALSE(fits(false));
  EXPECT_EQ(testing::measure(meshes.lid).unpaired_edges, 0U);
  EXPECT_GT(testing::measure(meshes.lid).volume, 0);
}

TEST_F(LetterTask, EveryOutlineGivesClosedSolidsFacingOutward) {
  // Overlapping parts, both windings, rings that cross themselves or touch:
  // whatever the drawing, each body is closed, wound one way and outward,
  // with no facet of zero area.
  const char* const drawings[] = {
      // A closed corner, then an arc over it from where the corner started.
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200"><path d="M 10 50 L 10 10 L 50 10 z A 5 5 0 0 1 150 150"/></svg>)",
      // Two squares of opposite windings over each other.
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M0 0H60V60H0Z M30 30V90H90V30Z"/></svg>)",
      // A bow tie and a star that cross themselves.
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M0 0L100 100V0L0 100Z"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M50 0L79 90L2 35H98L21 90Z"/></svg>)",
      // A hole that touches its outer ring at a corner, and squares meeting
      // at a corner or along an edge in separate paths.
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M0 0H100V100H0Z M0 0L50 20L20 50Z"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M0 0H50V50H0Z"/><path d="M50 50H100V100H50Z"/><path d="M50 0H100V40H50Z"/></svg>)",
      // Curves that run back over themselves.
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M10 10C 100 0 0 100 90 90S 0 0 10 90Q 100 50 10 10Z"/></svg>)",
  };
  // The three light modes build different bodies and lids, with or without a floor and spacers, so
  // each drawing goes through each of them.
  for (const char* options : {"{}", R"({"luz":"halo"})", R"({"luz":"ambas","cable_pos":"abajo"})"}) {
    for (const char* drawing : drawings) {
      fs::remove_all(folder_ / "dibujo corpóreo");
      const auto paths = run(write("dibujo.svg", drawing), options);
      ASSERT_EQ(paths.size(), 3U) << drawing;
      // Only the first two paths are meshes; the third is the text sheet.
      for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(::testing::Message() << options << ' ' << drawing);
        EXPECT_EQ(stl(paths[i]).zero_normals, 0U);
      }
    }
  }
}

TEST(LetterMeshes, TheTurnedOverLidHasNoFacetWithoutArea) {
  // Beside a square, a sliver that turning over about x = 1024.0001113...
  // moves across 1024, where the spacing of floats doubles: its corners land
  // on one line, and it must go rather than leave facets without area.
  const Shapes outline{
      Shape{testing::ring({{1023.9998168945312, 0}, {1023.9996948242188, 2}, {1023.9996337890625, 4}}), {}},
      Shape{testing::rectangle(0, 0, 10, 10), {}}};
  CorporeoParams params;
  params.luz = LightMode::halo;
  // In steps of 2^-14 the sliver's corners lie 3, 5 and 6 below 1024, at y = 0, 2 and 4, which is
  // a real triangle. Mirrored as 2048.00022... - x they land above 1024, where the step is 2^-13,
  // and round to 3, 4 and 5 steps: a straight line.
  const LetterMeshes meshes = build_letter_meshes(params, outline, {}, Bounds{0, 0, 2048.0002226729844, 10});
  const MeshReport lid = testing::measure(meshes.lid);
  EXPECT_EQ(lid.zero_normals, 0U);
  EXPECT_EQ(lid.unpaired_edges, 0U);
  // The 10 x 10 square must survive when the sliver goes, so an empty lid does not pass.
  EXPECT_GT(lid.volume, 0);
}

TEST_F(LetterTask, Errors) {
  EXPECT_EQ(fails(write("texto.svg", "hola, esto no es un dibujo")),
            "No pude leer el SVG: SVG data parsing failed cause syntax error at line 1, column 1");
  EXPECT_EQ(fails(write("solo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"><text>Hola</text></svg>)")),
            "El SVG no tiene formas rellenas (si es texto, pasalo a curvas antes)");
  const fs::path missing = folder_ / "falta.svg";
  EXPECT_EQ(fails(missing), "No pude abrir " + missing.string() + ": No existe el archivo o la carpeta (os error 2)");
  const std::string thin =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 100"><path d="M0 0H3V100H0Z"/><path d="M0 97H60V100H0Z"/></svg>)";
  // Walls of 2 mm on both sides need more than 4 mm, and these strokes are 3 mm wide. With 0.8 mm
  // walls, 3 - 1.6 = 1.4 mm stays hollow, so the same drawing succeeds below.
  EXPECT_EQ(fails(write("fina.svg", thin), R"({"ancho":60})"),
            "Con pared de 2 mm no queda lugar adentro: agrandá el cartel o afiná la pared");
  EXPECT_EQ(run(write("fina.svg", thin), R"({"ancho":60,"pared":0.8})").size(), 3U);
  // Nothing was written for the failures.
  EXPECT_FALSE(fs::exists(folder_ / "texto corpóreo"));
  EXPECT_FALSE(fs::exists(folder_ / "solo corpóreo"));
}

TEST_F(LetterTask, TheFirstFreeFolderName) {
  const fs::path svg = letra();
  fs::create_directory(folder_ / "letra corpóreo");
  std::ofstream(folder_ / "letra corpóreo (3)") << "x";
  // The plain name is taken by a folder, so the first run gets (2). The second finds (2) in use
  // and (3) held by an ordinary file, and goes on to (4).
  EXPECT_EQ(run(svg)[0].parent_path(), folder_ / "letra corpóreo (2)");
  EXPECT_EQ(run(svg)[0].parent_path(), folder_ / "letra corpóreo (4)");
  // A name that looks free but is taken when the folder is made (a dangling
  // link here) moves on to the next one.
  fs::create_symlink(folder_ / "nada", folder_ / "letra corpóreo (5)");
  // An existence test that follows links reports a dangling link as missing, yet creating a folder
  // under that name fails. That failure has to lead to the next number, not to an error.
  EXPECT_EQ(run(svg)[0].parent_path(), folder_ / "letra corpóreo (6)");
  // A name with several dots keeps all but the last part.
  const auto named = run(write("logo.final.svg", read_file_bytes(svg).value()));
  EXPECT_EQ(named[0], folder_ / "logo.final corpóreo" / "logo.final - cuerpo.stl");
}

}  // namespace
}  // namespace velko
