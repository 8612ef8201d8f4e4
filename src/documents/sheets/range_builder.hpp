#pragma once
// Collects a sheet's cells as they are read, in any order and sparse, and
// makes the used range from the cells that hold values.

#include <expected>
#include <vector>

#include "documents/sheets/workbook.hpp"

namespace velko {

class RangeBuilder {
 public:
  // A later value at the same place replaces an earlier one; empty values
  // are not kept.
  void add(std::uint64_t row, std::uint64_t column, CellData value);
  std::size_t size() const { return cells_.size(); }
  // Refuses a range wider than max_range_cells rather than allocate it.
  std::expected<SheetRange, RangeError> finish() &&;

 private:
  struct Placed {
    std::uint64_t row;
    std::uint64_t column;
    CellData value;
  };
  std::vector<Placed> cells_;
  bool ordered_ = true;
};

}  // namespace velko
