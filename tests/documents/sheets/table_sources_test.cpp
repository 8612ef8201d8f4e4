/*
 * Checks the path from raw workbook or delimited data to the grid that the rest of the program
 * reads. Typed values become cells through cell_from_data, cells become display text through
 * cell_text, and ranges or delimited text become a CellGrid. Choosing sheets by name is tested
 * beside them. The grids are compared through dense_rows, which writes out the empty cells, so a
 * value in the wrong column shows up as a difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/table_sources.hpp"

namespace velko {
namespace {

TEST(CellText, NumbersTextsAndOtherKinds) {
  // Whole numbers print without decimals below 1e15 and with two from there on, as fractions do.
  // Negative zero loses its sign. Runs of blanks collapse to one space and blank ends are trimmed,
  // no-break spaces included, but a byte order mark stays.
  const std::vector<std::pair<SheetCell, std::string>> cases = {
      {SheetCell::number(3), "3"},
      {SheetCell::number(2.5), "2.50"},
      {SheetCell::number(1.0 / 3.0), "0.33"},
      {SheetCell::number(-1234567.891), "-1234567.89"},
      {SheetCell::number(999999999999999.0), "999999999999999"},
      {SheetCell::number(1e15), "1000000000000000.00"},
      {SheetCell::number(-0.0), "0"},
      {SheetCell::number(std::nan("")), "NaN"},
      {SheetCell::number(-std::numeric_limits<double>::infinity()), "-inf"},
      {SheetCell::text("dos\n\tpalabras"), "dos palabras"},
      {SheetCell::text("   "), ""},
      {SheetCell::text("\xC2\xA0x\xC2\xA0"), "x"},
      {SheetCell::text("\xEF\xBB\xBFid"), "\xEF\xBB\xBFid"},
      {SheetCell::boolean(true), "VERDADERO"},
      {SheetCell::boolean(false), "FALSO"},
      {SheetCell::error("#Div0"), "#Div0"},
      {SheetCell::empty(), ""},
  };
  for (const auto& [cell, expected] : cases) EXPECT_EQ(cell_text(cell), expected);
}

TEST(CellFromData, KindsAndDates) {
  // A date style ignores the fraction of the serial and a time style ignores the whole days.
  // 0.770833 of a day is a few hundredths of a second short of 18:30, so the time has to be
  // rounded, not cut. Serial 61 is 1 March 1900 because Excel counts a 29 February in that year.
  // NaN is shown as serial 0.
  const std::vector<std::pair<CellData, SheetCell>> cases = {
      {std::int64_t{7}, SheetCell::number(7)},
      {std::string(" x "), SheetCell::text(" x ")},
      {DateTimeSerial{45000.77, false, SerialStyle::date}, SheetCell::date("15/03/2023")},
      {DateTimeSerial{61, false, SerialStyle::date}, SheetCell::date("01/03/1900")},
      {DateTimeSerial{0.770833, false, SerialStyle::time_of_day}, SheetCell::date("18:30")},
      {DateTimeSerial{45000.5, false, SerialStyle::time_of_day_seconds}, SheetCell::date("12:00:00")},
      {DateTimeSerial{std::nan(""), false, SerialStyle::date}, SheetCell::date("30/12/1899")},
      {IsoDurationText{"PT1H"}, SheetCell::date("PT1H")},
      {CellErrorKind::GettingData, SheetCell::error("#GettingData")},
      {CellErrorKind::NA, SheetCell::error("#NA")},
      {std::monostate{}, SheetCell::empty()},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(cell_from_data(data), expected);
  // Extremes neither overflow nor crash.
  EXPECT_FALSE(cell_text(cell_from_data(DateTimeSerial{1e300, true, SerialStyle::date})).empty());
  // Converting a double outside an integer's range is undefined behaviour in C++, so such serials
  // have to be bounded before the conversion.
  EXPECT_FALSE(cell_text(cell_from_data(DateTimeSerial{-1e300, false, SerialStyle::date})).empty());
}

TEST(SelectSheets, EqualThenContainingThenError) {
  const std::vector<std::string> names = {"Hoja", "Hoja2"};
  using Result = std::vector<std::string>;
  // An equal name wins alone, ignoring case and outer blanks, or "Hoja" could never be chosen
  // without "Hoja2". Names that contain the text count just when none is equal.
  EXPECT_EQ(select_sheets(names, std::string("  HOJA ")).value(), Result{"Hoja"});
  EXPECT_EQ(select_sheets(names, std::string("hoja")).value(), Result{"Hoja"});
  EXPECT_EQ(select_sheets(names, std::string("oja")).value(), names);
  // A blank name means no choice and gives every sheet, the same as nullopt.
  EXPECT_EQ(select_sheets(names, std::string("  ")).value(), names);
  EXPECT_EQ(select_sheets(names, std::nullopt).value(), names);
  EXPECT_EQ(select_sheets(names, std::string("x")).error(), "No hay una hoja \"x\". Las hojas son: Hoja, Hoja2");
  EXPECT_EQ(select_sheets({"Ventas 2023", "Ventas 2024", "Gastos"}, std::string("ventas")).value(),
            (Result{"Ventas 2023", "Ventas 2024"}));
  EXPECT_EQ(quote_sheet_names(names), (Result{"\"Hoja\"", "\"Hoja2\""}));
}

TEST(ParseDelimitedText, DelimiterLinesAndQuotes) {
  const auto E = SheetCell::empty();
  const auto T = [](const char* t) { return SheetCell::text(t); };
  using Rows = std::vector<std::vector<SheetCell>>;
  // The delimiter found most often wins: two tabs beat one semicolon. In "a,b;c" each occurs once
  // and the comma is taken. A blank line keeps its row so that later rows keep their numbers, but
  // a final line break adds none. Values stay text, so " 12 " is not turned into a number.
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"a;b;c", {{T("a"), T("b"), T("c")}}},
      {"a,b;c", {{T("a"), T("b;c")}}},
      {"a\tb\tc;d", {{T("a"), T("b"), T("c;d")}}},
      {"uno\ndos", {{T("uno")}, {T("dos")}}},
      {"x,\"1,5\",y", {{T("x"), T("1,5"), T("y")}}},
      {"\"\"\"hola\"\"\"", {{T("hola")}}},
      {"a\r\nb\n", {{T("a")}, {T("b")}}},
      {"a\n\nb", {{T("a")}, {E}, {T("b")}}},
      {",,", {{E, E, E}}},
      {" 12 ,  ", {{T(" 12 "), E}}},
      {"\xEF\xBB\xBFid,n", {{T("\xEF\xBB\xBFid"), T("n")}}},
      {"", {}},
  };
  for (const auto& [text, rows] : cases) {
    const CellGrid grid = parse_delimited_text(text);
    EXPECT_EQ(dense_rows(grid), rows) << text;
    EXPECT_EQ(grid.start_row, 0u);
  }
}

TEST(GridFromRange, PositionAndWidth) {
  RangeBuilder builder;
  // The arguments are row, column and value, counted from zero. D5, at row 4 and column 3, is
  // never added and must come out empty within the rectangle.
  builder.add(4, 2, 1.0);
  builder.add(5, 2, SharedText("a"));
  builder.add(5, 3, true);
  // finish() is called on an rvalue, so the builder is used up here and takes no more cells.
  const SheetRange range = *std::move(builder).finish();
  EXPECT_EQ(std::make_tuple(range.first_row, range.first_col, range.last_row, range.last_col),
            std::make_tuple(4u, 2u, 5u, 3u));
  const CellGrid grid = grid_from_range(range);
  EXPECT_EQ(grid.start_row, 4u);
  EXPECT_EQ(grid.start_col, 2u);
  EXPECT_EQ(dense_rows(grid), (std::vector<std::vector<SheetCell>>{{SheetCell::number(1), SheetCell::empty()},
                                                                   {SheetCell::text("a"), SheetCell::boolean(true)}}));
  EXPECT_EQ(grid_from_range(SheetRange{}), CellGrid{});
}

}  // namespace
}  // namespace velko
