/*
 * Turns a grid into lines such as "fila 6: B=texto | C=texto" and reads the row and column
 * selections that narrow them. render_sheet_rows parses both selections into sets, walks the
 * filled rows and has row_cells format what each one keeps. When nothing was selected and the text
 * passes the budget, the result is review_sheet's findings followed by the first lines of that
 * same text. Selections use the numbers and letters of the sheet, while the grid counts from its
 * own corner, so start_row and start_col are added before comparing.
 */
#include "documents/sheets/sheet_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_analysis.hpp"

namespace velko {
namespace {

// Applies to each range, not to the whole list: one piece gives at most 2001 rows.
constexpr std::uint64_t max_range_extra_rows = 2000;
// Counted in bytes, for the cell texts of one row and again for the whole sheet text. Both are
// tested after appending, so the result can pass it by the last cell or row.
constexpr std::size_t row_text_byte_limit = 60'000;
constexpr std::size_t sample_lines = 12;

// The pieces are views into `text`. Separators in a row give no empty pieces, and a space
// separates too, so a range must be written without spaces: "3-5, 9" gives "3-5" and "9".
std::vector<std::string_view> split_selection(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one step past the last character so that the final piece is closed like the
    // others.
    if (i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == ' ') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Accepts digits with an optional leading plus, and gives nullopt for anything else, empty text
// included.
std::optional<std::uint64_t> read_row_number(std::string_view text) {
  std::string_view s = sheet_text::trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently into a wrong row number.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool keep_row_cell(const std::string& text, std::uint64_t column, const std::unordered_set<std::uint64_t>& columns) {
  return !text.empty() && (columns.empty() || columns.contains(column));
}

std::string format_row_cell(std::uint64_t column, const std::string& text) {
  return fmt::format("{}={}", sheet_text::column_letters(column), text);
}

// The cells of one row as "B=texto", stopping once they pass the row
// text limit: a row of many long cells (one long shared text repeated) is
// never rendered whole only to be cut.
std::vector<std::string> row_cells(const GridRow& row, std::uint64_t start_col,
                                   const std::unordered_set<std::uint64_t>& columns) {
  std::vector<std::string> cells;
  std::size_t bytes = 0;
  for (const auto& cell : row.cells) {
    // The sheet's own column, as the selection and the printed letters use it: start_col 1 and
    // cell column 2 give 3, "D".
    const std::uint64_t column = start_col + cell.column;
    if (!columns.empty() && !columns.contains(column)) continue;
    // One byte over the limit, so a single text of that length is already enough to end the loop
    // below.
    std::string text = cell_text(cell.cell, row_text_byte_limit + 1);
    if (!keep_row_cell(text, column, columns)) continue;
    bytes += text.size();
    cells.push_back(format_row_cell(column, text));
    if (bytes > row_text_byte_limit) break;
  }
  return cells;
}

}  // namespace

// Pieces that don't parse are skipped without a message. Order and duplicates stay as written;
// render_sheet_rows puts the result in a set, where neither matters.
std::vector<std::uint64_t> parse_row_list(std::string_view text) {
  std::vector<std::uint64_t> rows;
  for (const auto piece : split_selection(text)) {
    const auto dash = piece.find('-');
    if (dash != std::string_view::npos) {
      const auto a = read_row_number(piece.substr(0, dash));
      const auto b = read_row_number(piece.substr(dash + 1));
      if (!a || !b) continue;
      const std::uint64_t lo = std::min(*a, *b);
      const std::uint64_t hi = std::max(*a, *b);
      // The sum can't overflow, since it is taken only when it lies below hi. "10-5000" ends at
      // 2010.
      const std::uint64_t last = hi - lo > max_range_extra_rows ? lo + max_range_extra_rows : hi;
      // The end is tested inside the body because last may be the largest uint64_t, where `r <=
      // last` would hold forever.
      for (std::uint64_t r = lo;; ++r) {
        rows.push_back(r);
        if (r == last) break;
      }
    } else if (const auto r = read_row_number(piece)) {
      rows.push_back(*r);
    }
  }
  return rows;
}

// Zero-based index of a column name, in base 26 with digits 1 to 26: "AB" is 1 * 26 + 2 = 28, less
// 1, so 27. The three-letter cap keeps results at or below 18277 ("ZZZ"), which also bounds the
// ranges that parse_column_list expands.
std::optional<std::uint64_t> column_index(std::string_view name) {
  const std::string upper = sheet_text::upper(sheet_text::trim(name));
  if (upper.empty() || upper.size() > 3) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : upper) {
    if (c < 'A' || c > 'Z') return std::nullopt;
    v = v * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
  }
  return v - 1;
}

// Takes "B-D" and "B:D" alike, in either direction, both giving 1, 2, 3. A range with an
// unreadable end is dropped whole.
std::vector<std::uint64_t> parse_column_list(std::string_view text) {
  std::vector<std::uint64_t> columns;
  for (const auto piece : split_selection(text)) {
    const auto split = piece.find_first_of("-:");
    if (split != std::string_view::npos) {
      const auto a = column_index(piece.substr(0, split));
      const auto b = column_index(piece.substr(split + 1));
      if (!a || !b) continue;
      for (std::uint64_t c = std::min(*a, *b); c <= std::max(*a, *b); ++c) columns.push_back(c);
    } else if (const auto c = column_index(piece)) {
      columns.push_back(*c);
    }
  }
  return columns;
}

// Wraps the row in a grid of its own so that it goes through the same filtering and formatting as
// render_sheet_rows. An empty `columns` keeps all columns.
std::vector<std::string> collect_row_cells(const std::vector<SheetCell>& row, std::uint64_t start_col,
                                           const std::vector<std::uint64_t>& columns) {
  const std::unordered_set<std::uint64_t> set(columns.begin(), columns.end());
  const CellGrid grid({row});
  if (grid.filled.empty()) return {};
  return row_cells(grid.filled.front(), start_col, set);
}

// Gives up to sample_lines lines, without a final newline or the '\r' of CRLF endings. In
// render_sheet_rows the sheet heading counts as one of them.
std::string first_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t taken = 0; taken < sample_lines && start < text.size(); ++taken) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (taken > 0) out += '\n';
    out.append(line);
    start = end + 1;
  }
  return out;
}

std::string render_sheet_rows(std::string_view sheet_name, const CellGrid& grid, const std::optional<std::string>& rows,
                              const std::optional<std::string>& columns, std::size_t budget,
                              std::string_view document_name) {
  const auto row_list = rows ? parse_row_list(*rows) : std::vector<std::uint64_t>{};
  const auto column_list = columns ? parse_column_list(*columns) : std::vector<std::uint64_t>{};
  // Judged by what was parsed, not by what was passed: a selection with no readable piece counts
  // as none, so the whole sheet is rendered and the budget applies.
  const bool selected = !row_list.empty() || !column_list.empty();
  const std::unordered_set<std::uint64_t> row_set(row_list.begin(), row_list.end());
  const std::unordered_set<std::uint64_t> column_set(column_list.begin(), column_list.end());
  const auto header_row = find_header_row(grid);

  std::string text = fmt::format("## hoja \"{}\" ({} filas)\n", sheet_name, grid.height);
  for (const auto& row : grid.filled) {
    const std::uint64_t i = row.index;
    // Row number as the sheet shows it, from 1: start_row 2 and index 3 give 6.
    const std::uint64_t r = grid.start_row + 1 + i;
    // The title row stays in even when not selected, so the chosen rows can be understood.
    // header_row is a grid index, hence compared with i and not r.
    if (!row_set.empty() && !row_set.contains(r) && !(header_row && *header_row == i)) continue;
    const auto cells = row_cells(row, grid.start_col, column_set);
    if (cells.empty()) continue;
    text += fmt::format("fila {}: ", r);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) text += " | ";
      text += cells[k];
    }
    text += '\n';
    if (text.size() > row_text_byte_limit) break;
  }

  // A selection is returned as it is, even over the budget. The review reads the grid, not `text`,
  // so it covers the rows that the byte limit above left out.
  if (!selected && scalar_count(text) > budget) {
    return fmt::format(
        "{}\n(la hoja es muy grande para leerla entera: arriba está la revisión de TODAS sus "
        "filas hecha en la compu. primeras filas para ver el formato:)\n{}\n(para ver el detalle "
        "de algunas filas: [READ:{}|filas 14,22|columnas B,L,T])\n",
        review_sheet(grid, sheet_name, ""), first_lines(text), document_name);
  }
  return text;
}

}  // namespace velko
