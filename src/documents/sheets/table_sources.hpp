#pragma once
// Filling grids from workbook sheets and delimited text; choosing sheets.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/sheets/cell_grid.hpp"
#include "documents/sheets/workbook.hpp"

namespace velko {

// A number as a Number cell shows it: whole numbers below 1e15 without a
// point, any other with two decimals.
std::string number_text(double value);

// Day/month/year text of a serial counted from 30 December 1899.
std::string serial_date_text(double serial);

SheetCell cell_from_data(const CellData& data);

// The grid rows of a range's cells (sheet positions), placed from its first
// row and column; cells that read as Empty are left out.
// Their texts are kept by `texts`, the grid's.
std::vector<GridRow> collect_grid_rows(const SheetRange& range, GridTexts& texts);

// The grid of a sheet's used range, positioned at its first cell, spanning
// the range and holding only its cells. Texts are shared, not copied.
CellGrid grid_from_range(const SheetRange& range);
// The same; the range is left without cells.
CellGrid grid_from_range(SheetRange&& range);

std::expected<std::vector<std::string>, std::string> select_sheets(const std::vector<std::string>& names,
                                                                   const std::optional<std::string>& requested);
std::vector<std::string> quote_sheet_names(const std::vector<std::string>& names);

CellGrid parse_delimited_text(std::string_view text);

// The pieces of select_sheets and parse_delimited_text.
bool sheet_name_equals(std::string_view name, std::string_view wanted);
bool sheet_name_contains(std::string_view name, std::string_view wanted);
std::vector<std::string> sheets_named(const std::vector<std::string>& names, std::string_view wanted);
std::vector<std::string> sheets_containing(const std::vector<std::string>& names, std::string_view wanted);
std::vector<std::vector<SheetCell>> collect_delimited_rows(std::string_view text, char delimiter);
std::vector<SheetCell> split_delimited_line(std::string_view line, char delimiter);

}  // namespace velko
