#include "documents/sheets/range_builder.hpp"

#include <algorithm>

#include "common/read_budget.hpp"

namespace velko {

RangeError budget_range_error() { return RangeError{std::string(kReadBudgetText), true}; }

bool RangeBuilder::add(std::uint64_t row, std::uint64_t column, CellData value) {
  if (over_budget_) return false;
  if (std::holds_alternative<std::monostate>(value)) return true;
  const bool new_row = cells_.empty() || cells_.back().row != row;
  if (!charge_read_budget(kCellBudgetCost + (new_row ? kRowBudgetCost : 0))) {
    over_budget_ = true;
    return false;
  }
  if (!cells_.empty()) {
    const auto& last = cells_.back();
    if (row < last.row || (row == last.row && column <= last.column)) ordered_ = false;
  }
  cells_.push_back({row, column, std::move(value)});
  return true;
}

bool RangeBuilder::add_text(std::uint64_t row, std::uint64_t column, std::string text) {
  if (over_budget_) return false;
  if (!charge_read_budget(shared_text_cost(text.size()))) {
    over_budget_ = true;
    return false;
  }
  return add(row, column, SharedText(std::move(text)));
}

std::expected<SheetRange, RangeError> RangeBuilder::finish() && {
  if (over_budget_) return std::unexpected(budget_range_error());
  SheetRange range;
  if (cells_.empty()) return range;
  if (!ordered_) {
    // A later value at the same place wins: stable order, then the last of each place kept.
    std::stable_sort(cells_.begin(), cells_.end(), [](const RangeCell& a, const RangeCell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    std::deque<RangeCell> unique;
    for (auto& cell : cells_) {
      if (!unique.empty() && unique.back().row == cell.row && unique.back().column == cell.column) {
        unique.back() = std::move(cell);
      } else {
        unique.push_back(std::move(cell));
      }
    }
    cells_ = std::move(unique);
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
  // Only the cells present are held, but the range is still refused past
  // the limit: the renderers and the review walk its rows and columns.
  if (height == 0 || width == 0 || height > max_range_cells / width) {
    return std::unexpected(RangeError{std::string(range_too_large_text), true});
  }
  range.cells = std::move(cells_);
  return range;
}

}  // namespace velko
