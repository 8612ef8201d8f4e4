/*
 * Runs the whole task from drawing to files: reads the options, builds the outline and the two
 * meshes, checks them, and only then touches the disk. A drawing that gives no letter therefore
 * leaves no folder behind. The outputs go into a newly made folder, reached either through its
 * open descriptor or by whole paths, and LetterFolder hides which of the two is in use. Each
 * failure is returned as a Spanish sentence or the system's error text.
 */
#include "corporeo/letter_task.hpp"

#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/output_folders.hpp"
#include "common/text.hpp"
#include "corporeo/letter_outline.hpp"
#include "corporeo/mesh.hpp"
#include "corporeo/mesh_check.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Whole millimetres, an exact half going to the even neighbour.
std::string whole_text(double value) { return fmt::format("{:.0f}", std::nearbyint(value) + 0.0); }

std::string display(const fs::path& path) { return lossy_utf8(path.native()); }

// The folder is new: a name already in it (or a link put there) is none of
// ours, and is never written through.
std::expected<void, std::string> write_whole_file(int folder_fd, const std::string& name, std::string_view bytes) {
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  if (auto wrote = write_all(fd.get(), bytes); !wrote) return wrote;
  // The result of close is passed on, because some file systems report a failed write only then.
  return fd.close();
}

// The folder the three files go into: its path, and where their names are
// taken from (the folder's descriptor, or AT_FDCWD with whole paths).
struct LetterFolder {
  // Used for the paths that are answered, even when the files themselves are opened through the
  // descriptor.
  fs::path path;
  // While this is valid, names are resolved in the folder that was made, even if its path is
  // renamed or replaced meanwhile.
  UniqueFd held;
  // Goes together with name_of: a bare name belongs to the held descriptor, a whole path to
  // AT_FDCWD.
  int fd() const { return held.valid() ? held.get() : AT_FDCWD; }
  std::string name_of(const std::string& name) const { return held.valid() ? name : (path / name).native(); }
};

// The first free name in the sequence, taken by an exclusive mkdir so that
// a task running at the same time on the same drawing moves on to the next.
// In a file task's run the folder is made in the parent opened through the
// run's path checks.
std::expected<LetterFolder, std::string> make_letter_folder(const fs::path& parent, const std::string& stem) {
  auto checked = checked_output_folder(parent, fmt::format("{} corpóreo", stem));
  // checked has three outcomes: empty when no run's checks apply, an error that ends the task, or
  // the descriptor of the parent.
  if (checked && !*checked) return std::unexpected(std::move(checked->error()));
  // There is no upper limit: the loop ends with a folder made or with an error other than a taken
  // name. If "logo corpóreo" exists, the next try is "logo corpóreo (2)".
  for (unsigned long n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("{} corpóreo", stem) : fmt::format("{} corpóreo ({})", stem, n);
    const fs::path candidate = parent / name;
    struct stat info {};
    if (checked) {
      const int parent_fd = (*checked)->get();
      // Links are not followed, so even a link that leads nowhere counts as a taken name.
      if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
      auto made = make_output_folder_at(parent_fd, parent, name);
      if (made) return LetterFolder{candidate, std::move(*made)};
      // The name was taken between the look and the making, so the next number is tried.
      if (made.error() == EEXIST) continue;
      return std::unexpected(os_error_text(made.error()));
    }
    // Only a shortcut that spares a useless mkdir. stat follows links and misses one that leads
    // nowhere, but mkdir then fails with EEXIST and the loop moves on.
    if (::stat(candidate.c_str(), &info) == 0) continue;
    if (::mkdir(candidate.c_str(), 0777) == 0) return LetterFolder{candidate, UniqueFd()};
    if (errno == EEXIST) continue;
    // The parent is created only once mkdir has shown that it is missing; an empty parent means
    // the current folder, which needs no creating.
    if (errno == ENOENT && !parent.empty()) {
      std::error_code error;
      fs::create_directories(parent, error);
      if (error) return std::unexpected(os_error_text(error));
      if (::mkdir(candidate.c_str(), 0777) == 0) return LetterFolder{candidate, UniqueFd()};
      if (errno == EEXIST) continue;
    }
    // errno still belongs to the last mkdir here, since a failure of create_directories returned
    // above.
    return std::unexpected(os_error_text(errno));
  }
}

}  // namespace

// The size comes from the bounds actually built, not from the ancho and alto asked for. The lip is
// printed from params, so the caller must first store the built height there.
std::string letter_summary_text(const CorporeoParams& params, const Bounds& bounds,
                                const std::vector<std::string>& notes) {
  std::string light;
  std::string back;
  // Only the frontal letter has a back plate, so base is mentioned in that case alone.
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
  // No line feed follows the last note: the advice starts with two, one to end that line and one
  // to leave a blank line.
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
  // Only the last extension goes, so "logo.v2.svg" gives "logo.v2"; a path without a file name
  // uses "cartel".
  const std::string stem = svg_path.has_filename() ? lossy_utf8(svg_path.stem().native()) : "cartel";
  const fs::path parent = svg_path.parent_path();
  auto folder = make_letter_folder(parent, stem);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::vector<std::string> names{fmt::format("{} - cuerpo.stl", stem), fmt::format("{} - tapa.stl", stem),
                                       "medidas.txt"};
  // The first failure ends the task with its own text, so the three paths are answered only when
  // all three files were written.
  if (auto wrote = write_binary_stl(folder->fd(), folder->name_of(names[0]), body); !wrote)
    return std::unexpected(std::move(wrote.error()));
  if (auto wrote = write_binary_stl(folder->fd(), folder->name_of(names[1]), lid); !wrote)
    return std::unexpected(std::move(wrote.error()));
  // The UTF-8 byte-order mark helps editors that would otherwise guess another encoding and garble
  // the accents.
  std::string sheet = "\xEF\xBB\xBF";
  sheet += summary;
  if (auto wrote = write_whole_file(folder->fd(), folder->name_of(names[2]), sheet); !wrote)
    return std::unexpected(std::move(wrote.error()));
  return std::vector<fs::path>{folder->path / names[0], folder->path / names[1], folder->path / names[2]};
}

// Reads the file and hands its bytes to the overload below, which does the work; from there on
// svg_path only names the outputs.
std::expected<std::vector<fs::path>, std::string> task_svg_stl(const fs::path& svg_path, const Json& options) {
  auto bytes = read_file_bytes(svg_path);
  if (!bytes) return std::unexpected(fmt::format("No pude abrir {}: {}", display(svg_path), bytes.error()));
  return task_svg_stl(svg_path, std::move(*bytes), options);
}

std::expected<std::vector<fs::path>, std::string> task_svg_stl(const fs::path& svg_path, std::string svg,
                                                               const Json& options) {
  CorporeoParams params = read_corporeo_params(options);
  auto outline = build_letter_outline(svg, params);
  svg.clear();
  if (!outline) {
    // The parser's text is a bare description and gets a prefix, while the outline's own texts are
    // full sentences.
    const auto& error = outline.error();
    return std::unexpected(error.parser ? fmt::format("No pude leer el SVG: {}", error.text) : error.text);
  }
  // Works on the scaled outline and the hollow from the same result, so both share one origin and
  // one scale.
  LetterMeshes meshes = build_letter_meshes(params, outline->outline, outline->inner, outline->bounds);
  // A slicer refuses an open or inside-out solid: none is ever written.
  if (!is_closed_solid(meshes.body) || !is_closed_solid(meshes.lid)) {
    return std::unexpected(std::string("No pude armar la letra como un sólido cerrado con ese dibujo"));
  }
  // The lip may have been built lower than asked; stored before the summary is made, so that the
  // sheet gives the real height.
  params.labio = meshes.labio;
  return write_letter_outputs(svg_path, meshes.body, meshes.lid,
                              letter_summary_text(params, outline->bounds, meshes.notes));
}

}  // namespace velko
