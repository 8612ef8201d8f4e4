#pragma once
// Collects a sheet's cells as they are read, in any order and sparse, and
// makes the used range from the cells that hold values. Every cell kept
// counts against the call's read budget.

#include <cstddef>
#include <expected>
#include <vector>

#include "documents/sheets/workbook.hpp"

namespace velko {

// What one cell costs the read budget: its place in the range and in the grid
// made from it. A cell's own text is counted where the text is made.
inline constexpr std::size_t kCellBudgetCost = 64;
// What a row of the grid costs beyond its cells.
inline constexpr std::size_t kRowBudgetCost = 32;

class RangeBuilder {
 public:
  // A later value at the same place replaces an earlier one; empty values
  // are not kept. False once the read budget is spent: the reader stops.
  bool add(std::uint64_t row, std::uint64_t column, CellData value);
  // A cell's own text (not a shared one): its bytes are counted too.
  bool add_text(std::uint64_t row, std::uint64_t column, std::string text);
  std::size_t size() const { return cells_.size(); }
  bool over_budget() const { return over_budget_; }
  // Refuses a range wider than max_range_cells, and one that spent the
  // budget, rather than allocate it.
  std::expected<SheetRange, RangeError> finish() &&;

 private:
  std::deque<RangeCell> cells_;
  bool ordered_ = true;
  bool over_budget_ = false;
};

}  // namespace velko
