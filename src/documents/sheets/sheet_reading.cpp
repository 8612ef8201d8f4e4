/*
 * Turns a spreadsheet or a delimited file into text, either a listing of rows or a review. The
 * workbook functions open the book by its extension, choose sheets, then run for_each_chosen_grid,
 * whose callback appends one section per readable sheet. Delimited files have no sheets to choose:
 * read_delimited_grid makes a single grid, titled with the file name. The overloads that take only
 * a path open the file and hand on to those that take a descriptor. Failures come back as text,
 * and one read budget spans the whole call.
 */
#include "documents/sheets/sheet_reading.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "documents/sheets/sheet_rows.hpp"
#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_sources.hpp"

namespace velko {
namespace {

std::string joined_quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& quoted : quote_sheet_names(names)) {
    if (!out.empty()) out += ", ";
    out += quoted;
  }
  return out;
}

// Pays first for the file's bytes and then for the parsed cells, so a small file with a great many
// tiny cells still counts for what its grid takes.
std::expected<CellGrid, std::string> read_delimited_grid(int fd, const std::filesystem::path& resolved) {
  // The table is held whole: a file past the read budget is answered as too large.
  auto bytes = read_whole_open_file(fd, kDefaultReadBudgetBytes);
  if (!bytes) {
    // The size limit is told from other failures by its exact text, so both sides must build that
    // message with the same limit.
    if (bytes.error() == file_too_large_text(kDefaultReadBudgetBytes))
      return std::unexpected(std::string(kReadBudgetText));
    return std::unexpected(unopened_file_text(resolved, bytes.error()));
  }
  if (!charge_read_budget(bytes->size())) return std::unexpected(std::string(kReadBudgetText));
  CellGrid grid = parse_delimited_text(lossy_utf8(*bytes));
  std::size_t cells = 0;
  // Three filled rows of four cells each are charged as 12 cells and 3 rows.
  for (const auto& row : grid.filled) cells += row.cells.size();
  if (!charge_read_budget(cells * kCellBudgetCost + grid.filled.size() * kRowBudgetCost)) {
    return std::unexpected(std::string(kReadBudgetText));
  }
  return grid;
}

// Every chosen sheet's grid in order; a sheet that cannot be read is left
// out, but one too large to hold answers for the whole call, and so does
// the read budget, which all the sheets of the call share.
template <typename Each>
std::expected<void, std::string> for_each_chosen_grid(Workbook& book, const std::vector<std::string>& chosen,
                                                      Each&& each) {
  for (const auto& name : chosen) {
    auto range = book.read_range(name);
    // Comes before the look at the range's own error: a sheet that failed because the budget ran
    // out would otherwise be skipped as unreadable, and the answer would look complete.
    if (read_budget_exceeded()) return std::unexpected(std::string(kReadBudgetText));
    if (!range) {
      if (range.error().too_large) return std::unexpected(range.error().text);
      continue;
    }
    // The grid lives for one pass, so the grids of two sheets are never held together; the range
    // is given up to build it.
    const CellGrid grid = grid_from_range(std::move(*range));
    each(name, grid);
    // The callback may spend budget too, and the last sheet has no later pass to notice it.
    if (read_budget_exceeded()) return std::unexpected(std::string(kReadBudgetText));
  }
  return {};
}

// A path ending in book.xlsx gives xlsx, its case untouched; a name without an extension gives an
// empty string.
std::string extension_of(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return extension;
}

// The descriptor's owner is a local here, so read must be done with the descriptor when it returns
// and must not keep it.
template <typename Read>
std::expected<std::string, std::string> with_opened(const std::filesystem::path& path, Read&& read) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(unopened_file_text(path, fd.error()));
  return read(fd->get());
}

}  // namespace

std::expected<std::string, std::string> read_workbook_text(const std::filesystem::path& resolved,
                                                           const std::optional<std::string>& sheet,
                                                           const std::optional<std::string>& rows,
                                                           const std::optional<std::string>& columns) {
  return with_opened(resolved, [&](int fd) { return read_workbook_text(fd, resolved, sheet, rows, columns); });
}

std::expected<std::string, std::string> read_workbook_text(int fd, const std::filesystem::path& resolved,
                                                           const std::optional<std::string>& sheet,
                                                           const std::optional<std::string>& rows,
                                                           const std::optional<std::string>& columns) {
  std::optional<std::string> requested;
  // A blank name counts as no name, and spaces around a real one are dropped before the sheets are
  // matched.
  if (sheet && !sheet_text::is_blank(*sheet)) requested = std::string(sheet_text::trim(*sheet));
  auto book = open_workbook_file(fd, extension_of(resolved));
  if (!book) {
    return std::unexpected(workbook_open_error(book.error(),
                                               "No pude abrir la planilla (si está abierta con cambios sin guardar, "
                                               "leo la última versión guardada): {}"));
  }
  const auto names = (*book)->sheet_names();
  auto chosen = select_sheets(names, requested);
  if (!chosen) return std::unexpected(chosen.error());
  std::string text = fmt::format("hojas del archivo: {}\n\n", joined_quoted_names(names));
  // An even split keeps one long sheet from crowding out the others: with four sheets each gets a
  // quarter, rounded down. The test for an empty choice guards the division.
  const std::size_t budget = chosen->empty() ? sheet_text_budget : sheet_text_budget / chosen->size();
  auto done = for_each_chosen_grid(**book, *chosen, [&](const std::string& name, const CellGrid& grid) {
    text += render_sheet_rows(name, grid, rows, columns, budget, "ruta|hoja");
    text += '\n';
  });
  // An error here drops the sections already gathered from earlier sheets, so a partial listing is
  // not returned.
  if (!done) return std::unexpected(done.error());
  return text;
}

std::expected<std::string, std::string> read_delimited_text(int fd, const std::filesystem::path& resolved,
                                                            std::string_view path_argument,
                                                            const std::optional<std::string>& rows,
                                                            const std::optional<std::string>& columns) {
  auto grid = read_delimited_grid(fd, resolved);
  if (!grid) return std::unexpected(grid.error());
  // The single grid gets the whole text allowance, with no split between sheets.
  return render_sheet_rows(lossy_utf8(resolved.filename().string()), *grid, rows, columns, sheet_text_budget,
                           path_argument);
}

std::expected<std::string, std::string> review_workbook(const std::filesystem::path& resolved,
                                                        const std::optional<std::string>& sheet,
                                                        std::string_view focus) {
  return with_opened(resolved, [&](int fd) { return review_workbook(fd, resolved, sheet, focus); });
}

std::expected<std::string, std::string> review_workbook(int fd, const std::filesystem::path& resolved,
                                                        const std::optional<std::string>& sheet,
                                                        std::string_view focus) {
  auto book = open_workbook_file(fd, extension_of(resolved));
  if (!book) return std::unexpected(workbook_open_error(book.error()));
  const auto names = (*book)->sheet_names();
  // The sheet name goes to select_sheets as given, while read_workbook_text trims it first and
  // turns a blank one into none.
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

// Reads its grid the same way as read_delimited_text, with the same budget charges and errors, but
// takes no choice of rows or columns.
std::expected<std::string, std::string> review_delimited(int fd, const std::filesystem::path& resolved,
                                                         std::string_view focus) {
  auto grid = read_delimited_grid(fd, resolved);
  if (!grid) return std::unexpected(grid.error());
  return review_sheet(*grid, lossy_utf8(resolved.filename().string()), focus);
}

}  // namespace velko
