// stl-check <file.stl>...: reads binary STL files and prints, per file, one
// JSON line with its facet count, box, enclosed volume (mm³) and the number
// of directed edges without their reverse (0 for a closed, consistently
// wound solid). Exits 1 when a file cannot be read or is not a whole STL.

#include <array>
#include <cstdio>
#include <string>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "corporeo/mesh_check.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: stl-check <file.stl>...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    auto bytes = velko::read_file_bytes(path);
    if (!bytes) {
      std::fprintf(stderr, "stl-check: %s: %s\n", path.c_str(), bytes.error().c_str());
      status = 1;
      continue;
    }
    auto report = velko::check_binary_stl(*bytes);
    if (!report) {
      std::fprintf(stderr, "stl-check: %s: %s\n", path.c_str(), report.error().c_str());
      status = 1;
      continue;
    }
    velko::Record line;
    line["file"] = path;
    line["facets"] = report->facets;
    const auto point = [](const std::array<float, 3>& p) {
      return velko::Record::array({velko::f32_value(p[0]), velko::f32_value(p[1]), velko::f32_value(p[2])});
    };
    line["min"] = point(report->min);
    line["max"] = point(report->max);
    line["volume"] = report->volume;
    line["unpaired_edges"] = report->unpaired_edges;
    line["zero_normals"] = report->zero_normals;
    std::puts(velko::to_compact(line).c_str());
  }
  return status;
}
