#include "documents/sheets/cell_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_sources.hpp"

namespace velko {

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  return fmt::format("{:.2f}", value);
}

std::string cell_text(const SheetCell& cell, std::size_t max_bytes) {
  struct Visitor {
    std::size_t max_bytes;
    std::string operator()(const SheetCell::Empty&) const { return {}; }
    std::string operator()(const SheetCell::Number& n) const { return number_text(n.value); }
    std::string operator()(const SheetCell::Text& t) const { return sheet_text::join_white_space(t.value, max_bytes); }
    std::string operator()(const SheetCell::Date& d) const { return d.value.str(); }
    std::string operator()(const SheetCell::Bool& b) const { return b.value ? "VERDADERO" : "FALSO"; }
    std::string operator()(const SheetCell::Error& e) const { return e.value.str(); }
  };
  return std::visit(Visitor{max_bytes}, cell.value);
}

CellGrid::CellGrid(std::vector<std::vector<SheetCell>> rows, std::uint64_t first_row, std::uint64_t first_col)
    : start_row(first_row), start_col(first_col) {
  for (auto& row : rows) push_row(std::move(row));
}

void CellGrid::push_row(std::vector<SheetCell> cells) {
  width = std::max<std::uint64_t>(width, cells.size());
  GridRow row{height++, {}};
  for (std::size_t j = 0; j < cells.size(); ++j) {
    if (!cells[j].is_empty()) row.cells.push_back(GridCell{j, std::move(cells[j])});
  }
  if (!row.cells.empty()) filled.push_back(std::move(row));
}

std::vector<std::vector<SheetCell>> dense_rows(const CellGrid& grid) {
  std::vector<std::vector<SheetCell>> rows(grid.height, std::vector<SheetCell>(grid.width, SheetCell::empty()));
  for (const auto& row : grid.filled) {
    for (const auto& cell : row.cells) rows[row.index][cell.column] = cell.cell;
  }
  return rows;
}

SheetCell text_to_cell(std::string text) {
  if (sheet_text::is_blank(text)) return SheetCell::empty();
  return SheetCell::text(std::move(text));
}

}  // namespace velko
