#pragma once
// One shape for every table the assistant renders or reviews: rows of typed
// cells plus the position of the first cell in its sheet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "documents/sheets/shared_text.hpp"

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
  // Text as the source gives it, not trimmed; shared by the cells that
  // show the same shared string or repeated cell.
  struct Text {
    SharedText value;
    bool operator==(const Text&) const = default;
  };
  // A date already turned into text (dd/mm/yyyy, or the ISO text a workbook
  // stores, unchanged).
  struct Date {
    SharedText value;
    bool operator==(const Date&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  // A formula error: "#" followed by the kind's name ("#Div0", "#NA", ...).
  struct Error {
    SharedText value;
    bool operator==(const Error&) const = default;
  };

  using Value = std::variant<Empty, Number, Text, Date, Bool, Error>;
  Value value;

  SheetCell() = default;
  SheetCell(Value v) : value(std::move(v)) {}  // NOLINT: implicit on purpose

  static SheetCell empty() { return SheetCell{Empty{}}; }
  static SheetCell number(double v) { return SheetCell{Number{v}}; }
  static SheetCell text(std::string v) { return SheetCell{Text{SharedText(std::move(v))}}; }
  static SheetCell text(const char* v) { return SheetCell{Text{SharedText(v)}}; }
  static SheetCell text(SharedText v) { return SheetCell{Text{std::move(v)}}; }
  static SheetCell date(SharedText v) { return SheetCell{Date{std::move(v)}}; }
  static SheetCell boolean(bool v) { return SheetCell{Bool{v}}; }
  static SheetCell error(SharedText v) { return SheetCell{Error{std::move(v)}}; }

  std::size_t tag() const { return value.index(); }
  bool is_empty() const { return std::holds_alternative<Empty>(value); }
  bool is_number() const { return std::holds_alternative<Number>(value); }
  bool is_text() const { return std::holds_alternative<Text>(value); }
  bool is_date() const { return std::holds_alternative<Date>(value); }
  bool is_bool() const { return std::holds_alternative<Bool>(value); }
  bool is_error() const { return std::holds_alternative<Error>(value); }

  bool operator==(const SheetCell&) const = default;
};

// One cell of a grid row, by its column within the grid (0 is start_col).
struct GridCell {
  std::uint64_t column = 0;
  SheetCell cell;
  bool operator==(const GridCell&) const = default;
};

// A grid row that holds cells: its index in the grid and its cells, left to
// right, none of them Empty.
struct GridRow {
  std::uint64_t index = 0;
  std::vector<GridCell> cells;
  bool operator==(const GridRow&) const = default;
};

// A sheet or table ready to render or review. Grid row i is the sheet row a
// spreadsheet program shows as start_row + i + 1; grid column j is sheet
// column start_col + j (0 is column A). Only the cells that hold something
// are stored, so a sparse range (A1 and T1000000) costs two cells; `height`
// and `width` give the extent the grid spans.
struct CellGrid {
  std::vector<GridRow> filled;  // ascending index
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  std::uint64_t start_row = 0;
  std::uint64_t start_col = 0;

  CellGrid() = default;
  // Row i of `rows` is grid row i; the widest row gives the width.
  CellGrid(std::vector<std::vector<SheetCell>> rows, std::uint64_t start_row = 0,  // NOLINT: implicit on purpose
           std::uint64_t start_col = 0);

  // Appends the next grid row, of as many columns as it has cells.
  void push_row(std::vector<SheetCell> cells);

  bool operator==(const CellGrid&) const = default;
};

// Every row of the grid with its Empty cells put back, each `width` cells long.
std::vector<std::vector<SheetCell>> dense_rows(const CellGrid& grid);

// Display text of a cell, used by every table output; a text stops at the
// first piece that reaches `max_bytes`, so a cell of megabytes costs what is
// shown of it.
std::string cell_text(const SheetCell& cell, std::size_t max_bytes = static_cast<std::size_t>(-1));

// Empty for an empty or white-space-only text, else Text with the text
// unchanged.
SheetCell text_to_cell(std::string text);

}  // namespace velko
