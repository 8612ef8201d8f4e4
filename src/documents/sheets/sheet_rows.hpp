#pragma once
// A sheet as text, row by row, with the model's row and column selections;
// an unselected sheet over its budget becomes its review and a sample.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/sheets/cell_grid.hpp"

namespace velko {

std::string render_sheet_rows(std::string_view sheet_name, const CellGrid& grid, const std::optional<std::string>& rows,
                              const std::optional<std::string>& columns, std::size_t budget,
                              std::string_view document_name);

std::vector<std::uint64_t> parse_row_list(std::string_view text);
std::vector<std::uint64_t> parse_column_list(std::string_view text);
std::optional<std::uint64_t> column_index(std::string_view name);

std::vector<std::string> collect_row_cells(const std::vector<SheetCell>& row, std::uint64_t start_col,
                                           const std::vector<std::uint64_t>& columns);
std::string first_lines(std::string_view text);

}  // namespace velko
