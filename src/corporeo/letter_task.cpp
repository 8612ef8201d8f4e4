#include "corporeo/letter_task.hpp"

#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "corporeo/letter_outline.hpp"
#include "corporeo/mesh.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Whole millimetres, an exact half going to the even neighbour.
std::string whole_text(double value) { return fmt::format("{:.0f}", std::nearbyint(value) + 0.0); }

std::string display(const fs::path& path) { return lossy_utf8(path.native()); }

std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  if (auto wrote = write_all(fd.get(), bytes); !wrote) return wrote;
  return fd.close();
}

// The first free name in the sequence, taken by an exclusive mkdir so that
// a task running at the same time on the same drawing moves on to the next.
std::expected<fs::path, std::string> make_letter_folder(const fs::path& parent, const std::string& stem) {
  for (unsigned long n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("{} corpóreo", stem) : fmt::format("{} corpóreo ({})", stem, n);
    const fs::path candidate = parent / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) continue;
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno == EEXIST) continue;
    if (errno == ENOENT && !parent.empty()) {
      std::error_code error;
      fs::create_directories(parent, error);
      if (error) return std::unexpected(os_error_text(error));
      if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
      if (errno == EEXIST) continue;
    }
    return std::unexpected(os_error_text(errno));
  }
}

}  // namespace

std::string letter_summary_text(const CorporeoParams& params, const Bounds& bounds,
                                const std::vector<std::string>& notes) {
  std::string light;
  std::string back;
  switch (params.luz) {
    case LightMode::frontal:
      light = "frontal (la luz sale por la tapa)";
      back = fmt::format("fondo {} mm", decimal_text(params.base));
      break;
    case LightMode::halo:
      light = "halo (la luz sale para atrás, contra la pared)";
      back = "sin fondo";
      break;
    case LightMode::both:
      light = "frontal + halo";
      back = "sin fondo";
      break;
  }
  std::string text =
      fmt::format("Letra corpórea de {} x {} mm, {} mm de profundidad\n", whole_text(bounds.max_x - bounds.min_x),
                  whole_text(bounds.max_y - bounds.min_y), whole_text(params.profundidad));
  text += fmt::format("Luz: {}\n", light);
  text +=
      fmt::format("Tapa {} mm, pared {} mm, {}, tolerancia de encastre {} mm, labio {} mm\n", decimal_text(params.tapa),
                  decimal_text(params.pared), back, decimal_text(params.tolerancia), decimal_text(params.labio));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) text += '\n';
    text += notes[i];
  }
  text +=
      "\n\nImprimí la tapa con la cara sobre la cama. Para luz frontal usá PLA o PETG blanco; para halo, opaco.\n"
      "Probá primero con algo chico: la tolerancia depende de cada impresora.\n";
  return text;
}

std::expected<std::vector<fs::path>, std::string> write_letter_outputs(const fs::path& svg_path, const Mesh& body,
                                                                       const Mesh& lid, const std::string& summary) {
  const std::string stem = svg_path.has_filename() ? lossy_utf8(svg_path.stem().native()) : "cartel";
  const fs::path parent = svg_path.parent_path();
  auto folder = make_letter_folder(parent, stem);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::vector<fs::path> paths{*folder / fmt::format("{} - cuerpo.stl", stem),
                              *folder / fmt::format("{} - tapa.stl", stem), *folder / "medidas.txt"};
  if (auto wrote = write_binary_stl(paths[0], body); !wrote) return std::unexpected(std::move(wrote.error()));
  if (auto wrote = write_binary_stl(paths[1], lid); !wrote) return std::unexpected(std::move(wrote.error()));
  std::string sheet = "\xEF\xBB\xBF";
  sheet += summary;
  if (auto wrote = write_whole_file(paths[2], sheet); !wrote) return std::unexpected(std::move(wrote.error()));
  return paths;
}

std::expected<std::vector<fs::path>, std::string> task_svg_stl(const fs::path& svg_path, const Json& options) {
  auto bytes = read_file_bytes(svg_path);
  if (!bytes) return std::unexpected(fmt::format("No pude abrir {}: {}", display(svg_path), bytes.error()));
  CorporeoParams params = read_corporeo_params(options);
  auto outline = build_letter_outline(*bytes, params);
  bytes->clear();
  if (!outline) {
    const auto& error = outline.error();
    return std::unexpected(error.parser ? fmt::format("No pude leer el SVG: {}", error.text) : error.text);
  }
  LetterMeshes meshes = build_letter_meshes(params, outline->outline, outline->inner, outline->bounds);
  params.labio = meshes.labio;
  return write_letter_outputs(svg_path, meshes.body, meshes.lid,
                              letter_summary_text(params, outline->bounds, meshes.notes));
}

}  // namespace velko
