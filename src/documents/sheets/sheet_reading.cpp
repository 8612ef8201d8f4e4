#include "documents/sheets/sheet_reading.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "documents/sheets/sheet_rows.hpp"
#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_sources.hpp"

namespace velko {
namespace {

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.string()); }

std::string joined_quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& quoted : quote_sheet_names(names)) {
    if (!out.empty()) out += ", ";
    out += quoted;
  }
  return out;
}

std::expected<CellGrid, std::string> read_delimited_grid(const std::filesystem::path& resolved) {
  auto bytes = read_file_bytes(resolved);
  if (!bytes) return std::unexpected(fmt::format("No pude abrir {}: {}", display(resolved), bytes.error()));
  return parse_delimited_text(lossy_utf8(*bytes));
}

// Every chosen sheet's grid in order; a sheet that cannot be read is left
// out, but one too large to hold answers for the whole call.
template <typename Each>
std::expected<void, std::string> for_each_chosen_grid(Workbook& book, const std::vector<std::string>& chosen,
                                                      Each&& each) {
  for (const auto& name : chosen) {
    auto range = book.read_range(name);
    if (!range) {
      if (range.error().too_large) return std::unexpected(range.error().text);
      continue;
    }
    const CellGrid grid = grid_from_range(std::move(*range));
    each(name, grid);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_workbook_text(const std::filesystem::path& resolved,
                                                           const std::optional<std::string>& sheet,
                                                           const std::optional<std::string>& rows,
                                                           const std::optional<std::string>& columns) {
  std::optional<std::string> requested;
  if (sheet && !sheet_text::is_blank(*sheet)) requested = std::string(sheet_text::trim(*sheet));
  auto book = open_workbook(resolved);
  if (!book) {
    return std::unexpected(
        fmt::format("No pude abrir la planilla (si está abierta con cambios sin guardar, leo la última "
                    "versión guardada): {}",
                    book.error()));
  }
  const auto names = (*book)->sheet_names();
  auto chosen = select_sheets(names, requested);
  if (!chosen) return std::unexpected(chosen.error());
  std::string text = fmt::format("hojas del archivo: {}\n\n", joined_quoted_names(names));
  const std::size_t budget = chosen->empty() ? sheet_text_budget : sheet_text_budget / chosen->size();
  auto done = for_each_chosen_grid(**book, *chosen, [&](const std::string& name, const CellGrid& grid) {
    text += render_sheet_rows(name, grid, rows, columns, budget, "ruta|hoja");
    text += '\n';
  });
  if (!done) return std::unexpected(done.error());
  return text;
}

std::expected<std::string, std::string> read_delimited_text(const std::filesystem::path& resolved,
                                                            std::string_view path_argument,
                                                            const std::optional<std::string>& rows,
                                                            const std::optional<std::string>& columns) {
  auto grid = read_delimited_grid(resolved);
  if (!grid) return std::unexpected(grid.error());
  return render_sheet_rows(lossy_utf8(resolved.filename().string()), *grid, rows, columns, sheet_text_budget,
                           path_argument);
}

std::expected<std::string, std::string> review_workbook(const std::filesystem::path& resolved,
                                                        const std::optional<std::string>& sheet,
                                                        std::string_view focus) {
  auto book = open_workbook(resolved);
  if (!book) return std::unexpected(fmt::format("No pude abrir la planilla: {}", book.error()));
  const auto names = (*book)->sheet_names();
  auto chosen = select_sheets(names, sheet);
  if (!chosen) return std::unexpected(chosen.error());
  std::string text = fmt::format(
      "hojas del archivo: {}\n(revisé todas las filas en la compu; los números de fila son los "
      "de Excel)\n\n",
      joined_quoted_names(names));
  auto done = for_each_chosen_grid(**book, *chosen, [&](const std::string& name, const CellGrid& grid) {
    text += review_sheet(grid, name, focus);
    text += '\n';
  });
  if (!done) return std::unexpected(done.error());
  return text;
}

std::expected<std::string, std::string> review_delimited(const std::filesystem::path& resolved,
                                                         std::string_view focus) {
  auto grid = read_delimited_grid(resolved);
  if (!grid) return std::unexpected(grid.error());
  return review_sheet(*grid, lossy_utf8(resolved.filename().string()), focus);
}

}  // namespace velko
