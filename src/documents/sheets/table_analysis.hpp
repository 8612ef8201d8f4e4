#pragma once
// What a grid's shape tells: its title row, data rows, column names, the
// column that tells rows apart, the columns a request is about, and which
// texts read as numbers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/sheets/cell_grid.hpp"

namespace velko {

// The cell at (row, column); a place without a stored cell is Empty.
CellValue cell_at(const CellGrid& grid, std::size_t row, std::size_t column);
// The stored row of that index, or null; a row's cell by its column.
const GridRow* find_grid_row(const CellGrid& grid, std::uint64_t row);
CellValue cell_in_row(const GridRow& row, std::uint64_t column);
// The stored rows of ascending indices, null where a row holds nothing.
std::vector<const GridRow*> rows_of(const CellGrid& grid, const std::vector<std::size_t>& indices);
std::size_t grid_width(const CellGrid& grid);
bool is_non_empty_cell(const CellValue& cell);
std::uint64_t excel_row_number(const CellGrid& grid, std::size_t row);
std::string grid_column_letters(const CellGrid& grid, std::size_t column);

std::optional<std::size_t> find_header_row(const CellGrid& grid);
std::vector<std::size_t> collect_data_rows(const CellGrid& grid, std::optional<std::size_t> header_row);
std::string column_label(const CellGrid& grid, std::optional<std::size_t> header_row, std::size_t column);
std::optional<std::string> column_text_value(const CellGrid& grid, std::size_t column, std::size_t row);
std::optional<std::size_t> choose_id_column(const CellGrid& grid, std::optional<std::size_t> header_row,
                                            const std::vector<std::size_t>& data_rows);
std::string row_id_note(std::optional<std::size_t> id_column, const CellGrid& grid, std::size_t row);
bool is_focus_word(std::string_view word);
std::vector<std::string> collect_focus_words(std::string_view text);
std::optional<std::vector<std::size_t>> select_focus_columns(const CellGrid& grid,
                                                             std::optional<std::size_t> header_row,
                                                             std::string_view focus);
std::optional<double> parse_number_text(std::string_view text);

}  // namespace velko
