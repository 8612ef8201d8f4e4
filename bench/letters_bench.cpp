// The channel letter of a generated ten-glyph logo (cubic outlines with
// counters), end to end through `task_svg_stl`, against OpenSCAD extruding
// the same drawing (`linear_extrude(height = 38.8) import("logo.svg")` to
// STL), side by side in one run. Both outputs are checked with admesh.
// Prints milliseconds per run, the ratio, and where our time goes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "corporeo/letter_task.hpp"
#include "corporeo/mesh_check.hpp"
#include "corporeo/stage_clock.hpp"

namespace {

namespace fs = std::filesystem;

// The minimum is kept because load on the machine can only add time to a run. Everything inside
// `work` is timed, its own preparation included. With `runs` at zero the starting value 1e300
// comes back unchanged.
double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// Reads the command's stdout to its end before `pclose`, so the child never stays blocked on a
// full pipe. Stderr is not captured, which is why callers append `2>&1`. A nonzero status ends the
// whole benchmark, so a failed tool is never timed as a fast one.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "command failed: %s\n%s", command.c_str(), output.c_str());
    std::exit(1);
  }
  return output;
}

struct Point {
  double x;
  double y;
};

// A smooth closed ring through the points: Catmull-Rom tangents as cubics.
std::string smooth_ring(const std::vector<Point>& p) {
  // Needs at least one point, since `p[0]` is read unconditionally.
  const std::size_t n = p.size();
  std::string d = fmt::format("M{:.3f} {:.3f}", p[0].x, p[0].y);
  for (std::size_t k = 0; k < n; ++k) {
    // Neighbours wrap around the ring, and adding `n` before subtracting 1 keeps the unsigned
    // index from underflowing. With 14 points and k = 0, the curve goes from point 0 to point 1,
    // with points 13 and 2 giving the tangents.
    const Point& a = p[(k + n - 1) % n];
    const Point& b = p[k];
    const Point& c = p[(k + 1) % n];
    const Point& e = p[(k + 2) % n];
    // Each control point lies a sixth of the chord between its end's two neighbours away from that
    // end. Adjacent curves share that chord, so the tangent is continuous where they meet.
    d += fmt::format("C{:.3f} {:.3f} {:.3f} {:.3f} {:.3f} {:.3f}", b.x + (c.x - a.x) / 6, b.y + (c.y - a.y) / 6,
                     c.x - (e.x - b.x) / 6, c.y - (e.y - b.y) / 6, c.x, c.y);
  }
  // The last curve already ends at `p[0]`, so `Z` closes the path without adding a visible edge.
  return d + "Z";
}

// An ellipse whose radius swells and shrinks three times per turn, by a fraction `wobble` either
// way: rx = 25 with 0.06 stays between 23.5 and 26.5. `reverse` walks the angle backwards, which
// flips the winding of the ring.
std::vector<Point> blob(double cx, double cy, double rx, double ry, int points, double wobble, double phase,
                        bool reverse) {
  std::vector<Point> out;
  for (int k = 0; k < points; ++k) {
    // The product is already a double when it is divided by `points`, so no integer division
    // truncates the angle.
    const double angle = 2 * std::numbers::pi * k / points * (reverse ? -1 : 1);
    const double r = 1 + wobble * std::sin(3 * angle + phase);
    out.push_back({cx + rx * r * std::cos(angle), cy + ry * r * std::sin(angle)});
  }
  return out;
}

// Ten glyphs 50 wide and 80 high, each an outline of 14 cubics with one or
// two counters of 10 cubics, as one path each.
std::string logo_svg() {
  std::string body;
  for (int i = 0; i < 10; ++i) {
    // Centres run from 30 to 570 in the 600-wide view. Outline points reach at most 26.5 to each
    // side, so neighbouring glyphs, 60 apart, keep a gap of about 7 and do not touch.
    const double cx = 30 + 60 * i;
    const double phase = 0.7 * i;
    std::string d = smooth_ring(blob(cx, 45, 25, 38, 14, 0.06, phase, false));
    // Glyphs 0, 3, 6 and 9 get two counters. The points of the upper one reach down to about 39.6
    // (28 + 11.55) and those of the lower one up to 49.4 (62 - 12.6), so the holes stay apart.
    // Both wind against the outline, which leaves them empty under SVG's default nonzero fill.
    if (i % 3 == 0) {
      d += smooth_ring(blob(cx, 28, 11, 11, 10, 0.05, phase, true));
      d += smooth_ring(blob(cx, 62, 12, 12, 10, 0.05, phase, true));
    } else {
      d += smooth_ring(blob(cx, 45, 11, 20, 10, 0.08, phase, i % 2 == 0));
    }
    body += fmt::format(R"(<path fill="#1a1a1a" d="{}"/>)", d);
  }
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="90" viewBox="0 0 600 90">)" + body + "</svg>";
}

// One path of 5,000 cubics: a wavy outline as a long font or a traced logo
// gives, 80,000 points once flattened.
std::string long_path_svg() {
  std::vector<Point> points;
  constexpr int kCurves = 5000;
  for (int k = 0; k < kCurves; ++k) {
    const double angle = 2 * std::numbers::pi * k / kCurves;
    // The two sines move the radius by at most 12%, between 88 and 112, so the points stay within
    // 38 and 262 of the 300-unit view. The fine ripple has 400 periods over 5,000 points, 12.5
    // points to each wave.
    const double r = 100 * (1 + 0.02 * std::sin(400 * angle) + 0.1 * std::sin(5 * angle));
    points.push_back({150 + r * std::cos(angle), 150 + r * std::sin(angle)});
  }
  return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 300"><path d=")" + smooth_ring(points) +
         R"("/></svg>)";
}

// Merges stderr into the report, then picks single figures out of it by label.
std::string admesh_summary(const fs::path& stl) {
  const std::string report = run_command(fmt::format("admesh '{}' 2>&1", stl.string()));
  // Takes the first word after the first colon that follows the label: `Volume : 12.5` gives
  // `12.5`. A label that is not in the report gives `?` instead of stopping the benchmark.
  const auto value = [&](std::string_view label) {
    const std::size_t at = report.find(label);
    if (at == std::string::npos) return std::string("?");
    std::size_t colon = report.find(':', at);
    std::size_t start = report.find_first_not_of(' ', colon + 1);
    std::size_t end = report.find_first_of(" \n", start);
    return report.substr(start, end - start);
  };
  return fmt::format("{} facets, volume {} mm³, {} disconnected facets", value("Number of facets"), value("Volume"),
                     value("Total disconnected facets"));
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "velko-letters-bench";
  // Clears what an earlier run left behind: the exits on failure skip the cleanup at the end of
  // `main`.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path svg = dir / "logo.svg";
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before anything reads it.
  std::ofstream(svg) << logo_svg();
  std::ofstream(dir / "logo.scad") << "linear_extrude(height = 38.8) import(\"logo.svg\");\n";

  // A sign 900 mm wide: room for the cable and mounting holes in every piece.
  const velko::Json options{{"ancho", 900}};
  const int runs = 5;
  std::vector<fs::path> outputs;
  // One profile serves all the runs, so its stage times are sums and have to be divided by `runs`
  // before printing.
  velko::StageProfile profile;
  double total = 0;
  const double ours = best_of(runs, [&] {
    // The removal comes before `start`, so it counts in the figure of `best_of` but not in
    // `total`.
    fs::remove_all(dir / "logo corpóreo");
    const auto start = std::chrono::steady_clock::now();
    {
      // The inner block ends the profile's scope before the elapsed time is read.
      velko::ScopedStageProfile scope(profile);
      auto result = velko::task_svg_stl(svg, options);
      if (!result) {
        std::fprintf(stderr, "svg_stl failed: %s\n", result.error().c_str());
        std::exit(1);
      }
      // Each run replaces the list, and the folder is removed only at the start of a run, so the
      // last run's files are still there for the checks below.
      outputs = *result;
    }
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  });
  // The `cd` matters twice: the scad file imports `logo.svg` by a relative name, and `logo.stl`
  // has to land in `dir` for admesh.
  const double openscad =
      best_of(3, [&] { run_command(fmt::format("cd '{}' && openscad -o logo.stl logo.scad 2>&1", dir.string())); });

  // OpenSCAD's own start, on a drawing of one square, for reading its figure.
  std::ofstream(dir / "square.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>)";
  std::ofstream(dir / "square.scad") << "linear_extrude(height = 38.8) import(\"square.svg\");\n";
  const double openscad_start =
      best_of(3, [&] { run_command(fmt::format("cd '{}' && openscad -o square.stl square.scad 2>&1", dir.string())); });

  fmt::print(
      "svg_stl (10 glyphs, body + lid + sheet)  {:8.1f} ms   openscad linear_extrude  {:8.1f} ms   ratio {:.2f}\n",
      ours, openscad, ours / openscad);
  fmt::print("  (openscad on a one-square drawing: {:.1f} ms)\n", openscad_start);
  // Mean milliseconds per run for one stage.
  const auto ms = [&](velko::Stage stage) {
    return std::chrono::duration<double, std::milli>(profile.of(stage)).count() / runs;
  };
  // Walks the enum by value from zero up to `count`, so `count` has to stay last and the stages
  // consecutive. The sum is taken from the mean run, not the best one, because the stage times are
  // means too: a mean of 120 ms with 90 ms staged leaves 30 ms for the rest.
  double staged = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(velko::Stage::count); ++i) {
    staged += ms(static_cast<velko::Stage>(i));
  }
  fmt::print(
      "  mean of {} runs {:.1f} ms: svg {:.1f}, booleans {:.1f}, spots {:.1f}, triangulation {:.1f}, stl {:.1f}, "
      "the rest (extrusion, reading, folder, sheet) {:.1f}\n",
      runs, total / runs, ms(velko::Stage::svg), ms(velko::Stage::booleans), ms(velko::Stage::spots),
      ms(velko::Stage::triangulation), ms(velko::Stage::stl), total / runs - staged);
  // Only the first two outputs are checked, both read as binary STL, and the task has to have
  // returned at least two. Each is measured twice, by our checker and by admesh, so that the
  // facets and volumes can be compared.
  for (const auto& path : {outputs[0], outputs[1]}) {
    const auto report = velko::check_binary_stl(velko::read_file_bytes(path).value());
    fmt::print("  {}: checker {} facets, volume {:.2f} mm³, {} unpaired edges; admesh {}\n", path.filename().string(),
               report->facets, report->volume, report->unpaired_edges, admesh_summary(path));
  }
  fmt::print("  logo.stl (openscad): admesh {}\n", admesh_summary(dir / "logo.stl"));

  const fs::path long_svg = dir / "trazo.svg";
  std::ofstream(long_svg) << long_path_svg();
  velko::StageProfile long_profile;
  const int long_runs = 3;
  // Same pattern as above, with a profile of its own so that the logo's stages do not mix with
  // these.
  const double long_ms = best_of(long_runs, [&] {
    fs::remove_all(dir / "trazo corpóreo");
    velko::ScopedStageProfile scope(long_profile);
    auto result = velko::task_svg_stl(long_svg, velko::Json{{"ancho", 300}});
    if (!result) {
      std::fprintf(stderr, "svg_stl failed on the long path: %s\n", result.error().c_str());
      std::exit(1);
    }
  });
  const auto long_stage = [&](velko::Stage stage) {
    return std::chrono::duration<double, std::milli>(long_profile.of(stage)).count() / long_runs;
  };
  // The total is the best run while the stages are means over the three runs, so the stages may
  // add up to more than the total. The goal is only printed; missing it does not change the exit
  // code.
  fmt::print(
      "svg_stl (one path of 5,000 cubics)  {:8.1f} ms (best of {}; goal 1000 ms); mean per stage: svg {:.1f}, "
      "booleans {:.1f}, spots {:.1f}, triangulation {:.1f}, stl {:.1f}\n",
      long_ms, long_runs, long_stage(velko::Stage::svg), long_stage(velko::Stage::booleans),
      long_stage(velko::Stage::spots), long_stage(velko::Stage::triangulation), long_stage(velko::Stage::stl));
  fs::remove_all(dir);
  return 0;
}
