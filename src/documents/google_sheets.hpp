#pragma once
// sheet_values_text: a Google spreadsheet the interface fetched through the
// relay (each sheet's name and its values as rows of strings), answered like
// a workbook that read_file reads: a header naming the sheets, then every
// sheet row by row, or its review when only a focus is asked for.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "documents/sheets/cell_grid.hpp"

namespace velko {

struct SheetValues {
  std::string name;
  // Rows left to right, taken to begin at cell A1.
  std::vector<std::vector<std::string>> values;

  bool operator==(const SheetValues&) const = default;
};

struct SheetValuesRequest {
  std::string title;
  std::vector<SheetValues> sheets;
  std::optional<std::string> rows;
  std::optional<std::string> columns;
  std::optional<std::string> focus;
  std::string link;
};

// Reads a sheet as the interface sends it: an object with "name" and
// "values" (keys read in sorted order, others ignored) or an array [name,
// values]. The error is the JSON reader's wording.
std::expected<SheetValues, std::string> sheet_values_from_value(const Record& value);
std::expected<SheetValues, std::string> visit_sheet_values_map(const Record& object);
std::expected<SheetValues, std::string> visit_sheet_values_seq(const Record& array);
// The record's name in the reader's messages.
std::string_view sheet_values_expecting();

// Never fails: every rejection comes from reading the arguments.
std::string sheet_values_text(SheetValuesRequest request);

// Each name in double quotes, in order.
std::vector<std::string> quote_sheet_value_names(const std::vector<SheetValues>& sheets);
std::vector<std::vector<SheetCell>> collect_sheet_values_rows(std::vector<std::vector<std::string>> values);
std::vector<SheetCell> collect_text_row_cells(std::vector<std::string> row);

}  // namespace velko
