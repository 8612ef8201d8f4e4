#pragma once
// The review of one sheet or table: empty cells, formula errors, odd data,
// repeated values and number totals, for the model to read instead of rows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "documents/sheets/cell_grid.hpp"

namespace velko {

std::string review_sheet(const CellGrid& grid, std::string_view title, std::string_view focus);

void write_review_section(std::string& out, std::string_view title, const std::vector<std::string>& lines,
                          std::string_view empty_word);
std::string format_row_numbers(const std::vector<std::uint64_t>& rows, std::size_t limit);

}  // namespace velko
