#include "documents/sheets/range_builder.hpp"

#include <algorithm>

namespace velko {

void RangeBuilder::add(std::uint64_t row, std::uint64_t column, CellData value) {
  if (std::holds_alternative<std::monostate>(value)) return;
  if (!cells_.empty()) {
    const auto& last = cells_.back();
    if (row < last.row || (row == last.row && column <= last.column)) ordered_ = false;
  }
  cells_.push_back({row, column, std::move(value)});
}

std::expected<SheetRange, RangeError> RangeBuilder::finish() && {
  SheetRange range;
  if (cells_.empty()) return range;
  if (!ordered_) {
    std::stable_sort(cells_.begin(), cells_.end(), [](const Placed& a, const Placed& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
  }
  range.first_row = cells_.front().row;
  range.last_row = cells_.back().row;
  range.first_col = cells_.front().column;
  range.last_col = cells_.front().column;
  for (const auto& cell : cells_) {
    range.first_col = std::min(range.first_col, cell.column);
    range.last_col = std::max(range.last_col, cell.column);
  }
  const std::uint64_t height = range.last_row - range.first_row + 1;
  const std::uint64_t width = range.last_col - range.first_col + 1;
  if (height == 0 || width == 0 || height > max_range_cells / width) {
    return std::unexpected(RangeError{std::string(range_too_large_text), true});
  }
  range.cells.resize(static_cast<std::size_t>(height * width));
  for (auto& cell : cells_) {
    const std::uint64_t index = (cell.row - range.first_row) * width + (cell.column - range.first_col);
    range.cells[static_cast<std::size_t>(index)] = std::move(cell.value);
  }
  cells_.clear();
  cells_.shrink_to_fit();
  return range;
}

}  // namespace velko
