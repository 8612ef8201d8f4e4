#pragma once
// Collects a sheet's cells as they are read, in any order and sparse, and
// makes the used range from the cells that hold values. Every cell kept
// counts against the call's read budget.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <unordered_map>
#include <vector>

#include "documents/sheets/cell_grid.hpp"
#include "documents/sheets/text_pool.hpp"
#include "documents/sheets/workbook.hpp"

namespace velko {

// What one cell costs the read budget: its place in the range. The grid
// made from a range takes its cells in less room than the range frees as
// it goes. A cell's own text is counted where the text is made.
inline constexpr std::size_t kCellBudgetCost = sizeof(RangeCell);
// What a row of the grid costs beyond its cells.
inline constexpr std::size_t kRowBudgetCost = sizeof(GridRow);

class RangeBuilder {
 public:
  // `shared`: the workbook's shared strings, which add_shared names.
  explicit RangeBuilder(std::shared_ptr<const TextPool> shared = nullptr);

  // A later value at the same place replaces an earlier one; empty values
  // are not kept. False once the read budget is spent: the reader stops.
  bool add(std::uint64_t row, std::uint64_t column, const CellData& value);
  // A cell's own text (not a shared one): its bytes are counted too.
  bool add_text(std::uint64_t row, std::uint64_t column, std::string text);
  // A cell that shows the workbook's shared string `index`; none when
  // there is no such string.
  bool add_shared(std::uint64_t row, std::uint64_t column, std::uint64_t index);
  std::size_t size() const { return cells_.size(); }
  bool over_budget() const { return over_budget_; }
  // Refuses a range wider than max_range_cells, and one that spent the
  // budget, rather than allocate it.
  std::expected<SheetRange, RangeError> finish() &&;

 private:
  bool place(RangeCell cell);
  // The index of a text for a cell: copied into the range's own texts, or,
  // when another handle holds it, held once for all its cells.
  std::uint64_t text_index(const SharedText& text, RangeCell::Source& source);

  std::deque<RangeCell> cells_;
  RangeTexts texts_;
  std::unordered_map<const void*, std::uint32_t> held_index_;
  bool ordered_ = true;
  bool over_budget_ = false;
};

}  // namespace velko
