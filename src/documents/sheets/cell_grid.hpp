#pragma once
// One shape for every table the assistant renders or reviews: rows of typed
// cells plus the position of the first cell in its sheet.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velko {

// A typed cell. The variant order is fixed (tags 0 to 5): Empty, Number,
// Text, Date, Bool, Error.
struct SheetCell {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  // An integer or floating-point value of the sheet.
  struct Number {
    double value = 0.0;
    bool operator==(const Number&) const = default;
  };
  // Text as the source gives it, not trimmed.
  struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
  };
  // A date already turned into text (dd/mm/yyyy, or the ISO text a workbook
  // stores, unchanged).
  struct Date {
    std::string value;
    bool operator==(const Date&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  // A formula error: "#" followed by the kind's name ("#Div0", "#NA", ...).
  struct Error {
    std::string value;
    bool operator==(const Error&) const = default;
  };

  using Value = std::variant<Empty, Number, Text, Date, Bool, Error>;
  Value value;

  SheetCell() = default;
  SheetCell(Value v) : value(std::move(v)) {}  // NOLINT: implicit on purpose

  static SheetCell empty() { return SheetCell{Empty{}}; }
  static SheetCell number(double v) { return SheetCell{Number{v}}; }
  static SheetCell text(std::string v) { return SheetCell{Text{std::move(v)}}; }
  static SheetCell date(std::string v) { return SheetCell{Date{std::move(v)}}; }
  static SheetCell boolean(bool v) { return SheetCell{Bool{v}}; }
  static SheetCell error(std::string v) { return SheetCell{Error{std::move(v)}}; }

  std::size_t tag() const { return value.index(); }
  bool is_empty() const { return std::holds_alternative<Empty>(value); }
  bool is_number() const { return std::holds_alternative<Number>(value); }
  bool is_text() const { return std::holds_alternative<Text>(value); }
  bool is_date() const { return std::holds_alternative<Date>(value); }
  bool is_bool() const { return std::holds_alternative<Bool>(value); }
  bool is_error() const { return std::holds_alternative<Error>(value); }

  bool operator==(const SheetCell&) const = default;
};

// A sheet or table ready to render or review. Grid row i is the sheet row a
// spreadsheet program shows as start_row + i + 1; grid column j is sheet
// column start_col + j (0 is column A). Rows of delimited text may differ in
// length; rows of a workbook sheet all span its used range.
struct CellGrid {
  std::vector<std::vector<SheetCell>> rows;
  std::uint64_t start_row = 0;
  std::uint64_t start_col = 0;

  bool operator==(const CellGrid&) const = default;
};

// Display text of a cell, used by every table output.
std::string cell_text(const SheetCell& cell);

// Empty for an empty or white-space-only text, else Text with the text
// unchanged.
SheetCell text_to_cell(std::string text);

}  // namespace velko
