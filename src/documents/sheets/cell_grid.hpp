#pragma once
// One shape for every table the assistant renders or reviews: rows of typed
// cells plus the position of the first cell in its sheet.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// A cell as a grid holds it, in 12 bytes: a number or a boolean inline, a
// text (Text, Date, Error) as a view into text that the grid keeps alive (a
// workbook's pool of shared strings, or the grid's own), so that a grid of
// millions of cells costs 16 bytes a cell with its column and no cell copies
// a text. Only a grid makes one that holds a text.
class CellValue {
 public:
  // The tags of SheetCell.
  enum Tag : std::uint8_t { empty_tag = 0, number_tag, text_tag, date_tag, bool_tag, error_tag };

  CellValue() = default;
  static CellValue number(double value);
  static CellValue boolean(bool value);
  // A view of `text` for a Text, Date or Error: `text` must outlive every
  // grid that holds the value. A text longer than kMaxTextBytes is cut there.
  static CellValue with_text(Tag tag, std::string_view text);
  static constexpr std::size_t kMaxTextBytes = (std::size_t{1} << 29) - 1;

  std::size_t tag() const { return meta_ & 7u; }
  bool is_empty() const { return tag() == empty_tag; }
  bool is_number() const { return tag() == number_tag; }
  bool is_text() const { return tag() == text_tag; }
  bool is_date() const { return tag() == date_tag; }
  bool is_bool() const { return tag() == bool_tag; }
  bool is_error() const { return tag() == error_tag; }

  double number_value() const;
  bool bool_value() const { return payload_[0] != 0; }
  // The text of a Text, Date or Error; empty for the others.
  std::string_view text() const;

  // The same value as a cell of its own (its text copied).
  SheetCell to_cell() const;

  friend bool operator==(const CellValue& a, const CellValue& b);

 private:
  std::uint32_t meta_ = 0;             // tag in the low 3 bits, a text's length above
  std::uint32_t payload_[2] = {0, 0};  // a double or a text's address, by bytes
};

// One cell of a grid row, by its column within the grid (0 is start_col).
// A grid is at most max_range_cells wide for a sheet, and a delimited line
// within the read budget has fewer fields than 2^32.
struct GridCell {
  std::uint32_t column = 0;
  CellValue cell;
  bool operator==(const GridCell&) const = default;
};
static_assert(sizeof(GridCell) == 16);

// A grid row that holds cells: its index in the grid and its cells, left to
// right, none of them Empty.
struct GridRow {
  std::uint64_t index = 0;
  std::vector<GridCell> cells;
  bool operator==(const GridRow&) const = default;
};

// What keeps a grid's texts alive: the holders of the pools its cells view
// (each once), and the grid's own texts, which never move once made. Copies
// of a grid share it.
class GridTexts {
 public:
  // A view of a shared text, valid as long as this lives: its holder is
  // kept, or, when no other handle holds it, the text copied.
  std::string_view adopt(const SharedText& text);
  // A view of `text`, which `holder` keeps alive: the holder is kept.
  std::string_view keep(const std::shared_ptr<const void>& holder, std::string_view text);
  // A view of a copy of `text`, made here.
  std::string_view own(std::string_view text);
  // Bytes this holds beyond the pools it keeps: its own texts.
  std::size_t own_bytes() const;

 private:
  struct Store;
  std::shared_ptr<Store> store_;
  Store& store();
  void keep_holder(std::shared_ptr<const void> holder);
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
  GridTexts texts;

  CellGrid() = default;
  // Row i of `rows` is grid row i; the widest row gives the width.
  CellGrid(std::vector<std::vector<SheetCell>> rows, std::uint64_t start_row = 0,  // NOLINT: implicit on purpose
           std::uint64_t start_col = 0);

  // Appends the next grid row, of as many columns as it has cells.
  void push_row(std::vector<SheetCell> cells);
  // A cell's value as this grid holds it: its text kept by `texts`.
  CellValue hold(const SheetCell& cell);

  // Same extent and the same cells; where the texts lie does not count.
  friend bool operator==(const CellGrid& a, const CellGrid& b) {
    return a.filled == b.filled && a.height == b.height && a.width == b.width && a.start_row == b.start_row &&
           a.start_col == b.start_col;
  }
};

// Every row of the grid with its Empty cells put back, each `width` cells long.
std::vector<std::vector<SheetCell>> dense_rows(const CellGrid& grid);

// Display text of a cell, used by every table output; a text stops at the
// first piece that reaches `max_bytes`, so a cell of megabytes costs what is
// shown of it.
std::string cell_text(const SheetCell& cell, std::size_t max_bytes = static_cast<std::size_t>(-1));
std::string cell_text(const CellValue& cell, std::size_t max_bytes = static_cast<std::size_t>(-1));

// Empty for an empty or white-space-only text, else Text with the text
// unchanged.
SheetCell text_to_cell(std::string text);

}  // namespace velko
