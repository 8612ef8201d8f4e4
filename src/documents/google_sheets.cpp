/*
 * Turns a spreadsheet that arrives as JSON into the text of an answer. A sheet comes as an object
 * or as a two-element array, and both shapes end in the same SheetValues or in an error string for
 * the first mismatch. Rendering quotes the names for the header, then moves each sheet's strings
 * into a CellGrid and appends its review or its rows. The finished text is capped once, after the
 * last sheet.
 */
#include "documents/google_sheets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "documents/document_reading.hpp"
#include "documents/read_file_request.hpp"
#include "documents/record_fields.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "documents/sheets/sheet_rows.hpp"
#include "documents/unicode_text.hpp"

namespace velko {
namespace {

// A number, boolean or null in a cell is refused and not turned into text, and one bad cell
// discards the whole sheet. Rows keep their own lengths, so [["a"],["b","c"]] gives a row of one
// and a row of two.
std::expected<std::vector<std::vector<std::string>>, std::string> read_values(const Record& value) {
  if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(value.size());
  for (const auto& row : value) {
    if (!row.is_array()) return std::unexpected(invalid_type_text(row, "a sequence"));
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
      if (!cell.is_string()) return std::unexpected(invalid_type_text(cell, "a string"));
      cells.push_back(cell.get<std::string>());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace

std::string_view sheet_values_expecting() { return "struct SheetValues"; }

std::expected<SheetValues, std::string> visit_sheet_values_map(const Record& object) {
  // The optionals tell a missing field from an empty one: "values": [] passes, while an object
  // without "values" fails below.
  std::optional<std::string> name;
  std::optional<std::vector<std::vector<std::string>>> values;
  // "name" is met before "values".
  for (const auto& [key, member] : members_in_key_order(object)) {
    if (key == "name") {
      auto read = read_string_field(*member);
      if (!read) return std::unexpected(std::move(read.error()));
      name = std::move(*read);
    } else if (key == "values") {
      auto read = read_values(*member);
      if (!read) return std::unexpected(std::move(read.error()));
      values = std::move(*read);
    }
  }
  if (!name) return std::unexpected("missing field `name`");
  if (!values) return std::unexpected("missing field `values`");
  return SheetValues{std::move(*name), std::move(*values)};
}

std::expected<SheetValues, std::string> visit_sheet_values_seq(const Record& array) {
  return read_two_field_array<SheetValues>(array, sheet_values_expecting(), read_string_field, read_values);
}

std::expected<SheetValues, std::string> sheet_values_from_value(const Record& value) {
  if (value.is_object()) return visit_sheet_values_map(value);
  if (value.is_array()) return visit_sheet_values_seq(value);
  return std::unexpected(invalid_type_text(value, sheet_values_expecting()));
}

std::vector<std::string> quote_sheet_value_names(const std::vector<SheetValues>& sheets) {
  std::vector<std::string> names;
  names.reserve(sheets.size());
  for (const auto& sheet : sheets) names.push_back(fmt::format("\"{}\"", sheet.name));
  return names;
}

std::vector<SheetCell> collect_text_row_cells(std::vector<std::string> row) {
  std::vector<SheetCell> cells;
  cells.reserve(row.size());
  for (auto& text : row) cells.push_back(text_to_cell(std::move(text)));
  return cells;
}

std::vector<std::vector<SheetCell>> collect_sheet_values_rows(std::vector<std::vector<std::string>> values) {
  std::vector<std::vector<SheetCell>> rows;
  rows.reserve(values.size());
  for (auto& row : values) rows.push_back(collect_text_row_cells(std::move(row)));
  return rows;
}

std::string sheet_values_text(SheetValuesRequest request) {
  const auto names = quote_sheet_value_names(request.sheets);
  std::string text = "planilla de google sheets \"" + request.title + "\" — hojas: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  text += "\n\n";

  // Each sheet gets an equal share of the read budget, so with four sheets each may use a quarter.
  // The floor of 1 avoids a division by zero when there are no sheets.
  const std::size_t budget = kReadBudget / std::max<std::size_t>(request.sheets.size(), 1);
  // A focus of blanks counts as none, and a row or column selection takes precedence over a focus.
  const bool review =
      request.focus && !documents::trim_white_space(*request.focus).empty() && !request.rows && !request.columns;
  for (auto& sheet : request.sheets) {
    // Only the values are moved out; the name is still needed below.
    const CellGrid grid(collect_sheet_values_rows(std::move(sheet.values)));
    if (review) {
      text += review_sheet(grid, sheet.name, *request.focus);
    } else {
      text += render_sheet_rows(sheet.name, grid, request.rows, request.columns, budget,
                                fmt::format("{}|{}", request.link, sheet.name));
    }
    text += '\n';
  }
  return cap_text_length(std::move(text));
}

}  // namespace velko
