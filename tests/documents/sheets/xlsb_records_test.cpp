// Binary workbooks built record by record: the package, the sheet list, the
// shared strings, the styles and the cell records a sheet part holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "documents/sheets/table_sources.hpp"
#include "documents/sheets/workbook.hpp"
#include "documents/sheets/xlsb_builder.hpp"

namespace velko {
namespace {

using namespace testing::xlsb;

// Checks the workbook reader against packages assembled in memory. Each test strings records into
// a sheet part, wraps it with make_xlsb and passes the bytes to read_sheet, which opens them,
// keeps the sheet names and turns the range of one sheet into a grid. The tests then compare
// dense_rows of that grid, or its start position, with the expected cells. The records under test
// always land in "Ventas".
struct ReadSheet {
  std::vector<std::string> names;
  CellGrid grid;
};

ReadSheet read_sheet(const std::string& bytes, std::string_view sheet) {
  auto book = open_workbook_bytes(bytes, "xlsb");
  EXPECT_TRUE(book.has_value()) << (book ? "" : book.error());
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps the lines
  // below from dereferencing a book that never opened.
  if (!book) return {};
  ReadSheet read{.names = (*book)->sheet_names(), .grid = {}};
  auto range = (*book)->read_range(sheet);
  EXPECT_TRUE(range.has_value()) << (range ? "" : range.error().text);
  if (range) read.grid = grid_from_range(*range);
  return read;
}

TEST(XlsbRecords, ReadsCachedValuesOfEveryCellRecord) {
  // The arguments of cell are the record kind, the column, the style and the value bytes. Row 4
  // starts at column 2, which is where the expected start_row 4 and start_col 2 come from.
  const std::string cells = row(4) + cell(cell_real, 2, 0, f64_value(3.5)) + cell(cell_shared, 3, 0, u32_value(1)) +
                            cell(cell_bool, 4, 0, u8_value(1)) + cell(cell_error, 5, 0, u8_value(0x07)) + row(5) +
                            cell(formula_number, 2, 0, f64_value(42) + formula_tail()) +
                            cell(formula_string, 3, 0, wide_value(u"hola") + formula_tail()) +
                            cell(formula_bool, 4, 0, u8_value(0) + formula_tail()) +
                            cell(formula_error, 5, 0, u8_value(0x2A) + formula_tail()) +
                            // RK: an integer shifted by two with bit 1 set; bit 0 divides by 100.
                            row(6) + cell(cell_rk, 2, 0, u32_value((100u << 2) | 0x02)) +
                            cell(cell_rk, 3, 0, u32_value((1234u << 2) | 0x03)) +
                            cell(cell_inline, 4, 0, wide_value(u"suelto")) +
                            cell(cell_shared, 5, 0, u32_value(99)) +  // no such shared string
                            cell(cell_blank, 6, 0, "");               // formatted but without a value
  const ReadSheet read = read_sheet(make_xlsb(sheet_part(cells)), "Ventas");
  EXPECT_EQ(read.names, (std::vector<std::string>{"Resumen", "Ventas"}));
  EXPECT_EQ(read.grid.start_row, 4u);
  EXPECT_EQ(read.grid.start_col, 2u);
  // Three rows of four cells, columns 2 to 5. The unknown string index 99 reads as empty, and the
  // blank record in column 6 does not widen the grid. The RK values are 402 >> 2 = 100 and 4939 >>
  // 2 = 1234, divided by 100 to 12.34.
  const std::vector<std::vector<SheetCell>> expected = {
      {SheetCell::number(3.5), SheetCell::text("Año 😀"), SheetCell::boolean(true), SheetCell::error("#Div0")},
      {SheetCell::number(42), SheetCell::text("hola"), SheetCell::boolean(false), SheetCell::error("#NA")},
      {SheetCell::number(100), SheetCell::number(12.34), SheetCell::text("suelto"), SheetCell::empty()},
  };
  EXPECT_EQ(dense_rows(read.grid), expected);

  // A sheet without cells still reads successfully: nothing is filled and the start stays at 0, 0.
  const ReadSheet empty = read_sheet(make_xlsb(sheet_part(cells)), "Resumen");
  EXPECT_TRUE(empty.grid.filled.empty());
  EXPECT_EQ(empty.grid.start_row, 0u);
  EXPECT_EQ(empty.grid.start_col, 0u);
}

TEST(XlsbRecords, ErrorCodesMapToTheEightKinds) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x00, "#Null"}, {0x07, "#Div0"}, {0x0F, "#Value"}, {0x17, "#Ref"},
      {0x1D, "#Name"}, {0x24, "#Num"},  {0x2A, "#NA"},    {0x2B, "#GettingData"},
  };
  std::string cells = row(0);
  std::vector<SheetCell> expected;
  // Code i goes in column i of a single row, so a wrong mapping shows up at its own position.
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    cells += cell(cell_error, i, 0, u8_value(cases[i].first));
    expected.push_back(SheetCell::error(cases[i].second));
  }
  EXPECT_EQ(dense_rows(read_sheet(make_xlsb(sheet_part(cells)), "Ventas").grid),
            (std::vector<std::vector<SheetCell>>{expected}));
}

// Style 1 shows a date and style 2 a time, while style 0 leaves 43538 a plain number. The quarter
// day in 43538.25 does not appear in the date, and 0.75 is 18:00 in both date systems.
TEST(XlsbRecords, DatesFollowTheCellFormatAndTheDateSystem) {
  // 43538 days after 1 January 1904 is 15 March 2023; from 1900 it is 2019.
  const std::string cells = row(0) + cell(cell_real, 0, 1, f64_value(43538.25)) +
                            cell(cell_real, 1, 2, f64_value(0.75)) + cell(cell_real, 2, 0, f64_value(43538));
  const std::vector<std::pair<bool, std::string>> cases = {{true, "15/03/2023"}, {false, "14/03/2019"}};
  for (const auto& [date1904, date] : cases) {
    EXPECT_EQ(dense_rows(read_sheet(make_xlsb(sheet_part(cells), date1904), "Ventas").grid),
              (std::vector<std::vector<SheetCell>>{
                  {SheetCell::date(date), SheetCell::date("18:00"), SheetCell::number(43538)}}))
        << "date1904 " << date1904;
  }
}

TEST(XlsbRecords, ACutRecordEndsTheSheetWithTheCellsBeforeIt) {
  std::string part = sheet_part(row(0) + cell(cell_real, 0, 0, f64_value(1)) + cell(cell_real, 1, 0, f64_value(2)));
  // Without its closing records and the last three bytes of the second value.
  part.resize(part.size() - (record(end_sheet_data) + record(end_sheet)).size() - 3);
  const ReadSheet read = read_sheet(make_xlsb(part), "Ventas");
  EXPECT_EQ(dense_rows(read.grid), (std::vector<std::vector<SheetCell>>{{SheetCell::number(1)}}));
}

}  // namespace
}  // namespace velko
