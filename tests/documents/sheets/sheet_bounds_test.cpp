// Workbooks whose cost is not their size: shared and repeated texts held
// once, sparse ranges holding their cells only, looping chains and the read
// budget, and the sheet names of binary workbooks.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "documents/sheets/sheet_rows.hpp"
#include "documents/sheets/table_sources.hpp"
#include "documents/sheets/workbook.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// Opens a workbook that is expected to be good. A failure is recorded with its error and gives
// null, so callers assert the pointer before using it; tests that expect a refusal call
// open_workbook_bytes themselves.
std::unique_ptr<Workbook> open(const std::string& bytes, std::string_view extension) {
  auto book = open_workbook_bytes(bytes, extension);
  EXPECT_TRUE(book.has_value()) << (book ? "" : book.error());
  return book ? std::move(*book) : nullptr;
}

// Two cells far apart span a million rows by 20 columns, which would be 20 million cells if the
// range were filled out. Range and grid must keep the full measures but hold two cells and two
// rows.
TEST(SheetBounds, ASparseRangeHoldsItsCellsOnly) {
  auto book = open(xlsx_sparse(1), "xlsx");
  ASSERT_TRUE(book);
  auto range = book->read_range("H1");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->cells.size(), 2u);
  const CellGrid grid = grid_from_range(std::move(*range));
  EXPECT_EQ(grid.height, 1'000'000u);
  EXPECT_EQ(grid.width, 20u);
  ASSERT_EQ(grid.filled.size(), 2u);
  EXPECT_EQ(render_sheet_rows("H1", grid, std::string("1000000"), std::nullopt, 30000, "d"),
            "## hoja \"H1\" (1000000 filas)\nfila 1000000: T=2\n");
  EXPECT_TRUE(review_sheet(grid, "H1", "").starts_with("## hoja \"H1\": 0 filas con datos, sin fila de títulos"));

  // The same corners of a binary workbook: a sheet and two rows are answered.
  auto xls = open(xls_workbook({{{0, 0}, 1.0}, {{65535, 255}, 2.0}}), "xls");
  ASSERT_TRUE(xls);
  auto corners = xls->read_range("Hoja");
  ASSERT_TRUE(corners.has_value());
  const CellGrid wide = grid_from_range(std::move(*corners));
  // Positions count from zero, so row 65535 and column 255 give 65536 rows and 256 columns. The
  // last column is written IV: 9 × 26 + 22 = 256.
  EXPECT_EQ(wide.height * wide.width, 65536u * 256u);
  EXPECT_EQ(render_sheet_rows("Hoja", wide, std::string("1, 65536"), std::nullopt, 30000, "d"),
            "## hoja \"Hoja\" (65536 filas)\nfila 1: A=1\nfila 65536: IV=2\n");
}

TEST(SheetBounds, SharedStringsAndRepeatedCellsAreOneText) {
  // Addresses of the cells' characters: cells that share one text give one address, while a copy
  // for each cell would give as many as there are cells. They are only counted, never read
  // through, as the grids are gone by then.
  std::set<const void*> holders;
  const auto texts_of = [&](const CellGrid& grid) {
    std::size_t cells = 0;
    for (const auto& row : grid.filled) {
      for (const auto& cell : row.cells) {
        holders.insert(cell.cell.text().data());
        ++cells;
      }
    }
    return cells;
  };
  auto xlsx = open(xlsx_one_long_shared_string(100'000, 400), "xlsx");
  ASSERT_TRUE(xlsx);
  EXPECT_EQ(texts_of(grid_from_range(*xlsx->read_range("Hoja"))), 400u);
  EXPECT_EQ(holders.size(), 1u);
  // The first workbook's address must not be counted among those of the second.
  holders.clear();
  auto ods = open(ods_repeated_cell(10'000, 300), "ods");
  ASSERT_TRUE(ods);
  EXPECT_EQ(texts_of(grid_from_range(*ods->read_range("H"))), 300u);
  EXPECT_EQ(holders.size(), 1u);
}

// Fifty cells of a million letters would make 50 million characters; the answer must stay under
// 200,000.
TEST(SheetBounds, LongCellsAreCutBeforeTheyAreRendered) {
  const std::string long_text(1'000'000, 'z');
  std::vector<SheetCell> row(50, SheetCell::text(long_text));
  const CellGrid grid({row});
  const std::string text = render_sheet_rows("H", grid, std::string("1"), std::nullopt, 30000, "d");
  EXPECT_LT(text.size(), 200'000u);
  EXPECT_TRUE(text.starts_with("## hoja \"H\" (1 filas)\nfila 1: A=zzz"));
}

// The two workbooks differ only in the flag that makes the chain loop. The second must open, so
// the refusal comes from the loop and not from the rest of the file.
TEST(SheetBounds, SectorChainsThatLoopAreRefused) {
  auto looping = open_workbook_bytes(xls_workbook({{{0, 0}, 1.0}}, true), "xls");
  ASSERT_FALSE(looping.has_value());
  EXPECT_EQ(looping.error(), kSectorChainLoopsText);
  auto fine = open(xls_workbook({{{0, 0}, 1.0}}), "xls");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->sheet_names(), std::vector<std::string>{"Hoja"});
}

TEST(SheetBounds, CellsPastTheBudgetStopTheReader) {
  ReadBudget budget(64 * 1024);
  ReadBudgetScope scope(budget);
  RangeBuilder builder;
  // Serves as the row of the next cell and as the count of cells accepted so far.
  std::size_t added = 0;
  while (builder.add(added, 0, 1.0)) ++added;
  // The two bounds bracket the cost of a cell: 65,536 bytes over 1,100 cells is about 60 bytes
  // each, and over 100 about 655. A charge far outside that would end the loop too late or too
  // soon.
  EXPECT_GT(added, 100u);
  EXPECT_LT(added, 1100u);
  // Once refused, the builder keeps refusing, at another place too. Finishing it then gives the
  // budget's error instead of a range; that consumes the builder, so it comes last.
  EXPECT_FALSE(builder.add(0, 1, 2.0));
  EXPECT_EQ(std::move(builder).finish().error().text, kReadBudgetText);
  EXPECT_TRUE(budget.exceeded());
}

// A repeated row of repeated cells spans its rows times its columns: a
// span past the bounds is refused before any of its cells is made, and the
// blank rows after it cost nothing.
TEST(SheetBounds, RepeatedRowsAndColumnsCostNothingUntilTheirCellsAreMade) {
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto book = open(ods_repeated_rows_and_columns(), "ods");
  ASSERT_TRUE(book);
  auto range = book->read_range("H");
  // The book itself opens and only the range is refused. The budget used stays under 1 MiB, which
  // shows that the cells were not made first and thrown away.
  ASSERT_FALSE(range.has_value());
  EXPECT_TRUE(range.error().too_large);
  EXPECT_EQ(range.error().text, range_too_large_text);
  EXPECT_LT(budget.used(), std::size_t{1} << 20);

  // One that fits is made whole, each repeat at its place.
  const std::string fits = ods_from_content(deflated(
      "<office:document-content><table:table table:name=\"H\"><table:table-row table:number-rows-repeated=\"3\">"
      "<table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell office:value-type=\"float\" "
      "office:value=\"4\" table:number-columns-repeated=\"2\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048573\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row></table:table></office:document-content>"));
  auto small = open(fits, "ods");
  ASSERT_TRUE(small);
  auto cells = small->read_range("H");
  ASSERT_TRUE(cells.has_value()) << cells.error().text;
  // Three rows of two valued cells make 6. The two blank columns before them move the first column
  // to 2, counted from zero, and the last row is 2. The blank rows after them fill the sheet up to
  // 3 + 1,048,573 = 1,048,576 rows of 16,384 columns, some 17 billion cells that must not be
  // charged.
  EXPECT_EQ(cells->cells.size(), 6u);
  EXPECT_EQ(cells->first_col, 2u);
  EXPECT_EQ(cells->last_row, 2u);
  EXPECT_LT(budget.used(), std::size_t{1} << 20);

  // Within the cell bound but past a small budget: refused as too large
  // before the cells are made.
  ReadBudget small_budget(64 * 1024);
  // This scope takes the place of the outer one until the test ends. The sheet asks for 1000 ×
  // 1000 cells, a million, against 64 KiB.
  ReadBudgetScope inner(small_budget);
  const std::string wide = ods_from_content(deflated(
      "<office:document-content><table:table table:name=\"H\"><table:table-row table:number-rows-repeated=\"1000\">"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\" table:number-columns-repeated=\"1000\"/>"
      "</table:table-row></table:table></office:document-content>"));
  // Here the refusal comes from opening the book, before a range is asked for.
  EXPECT_EQ(open_workbook_bytes(wide, "ods").error(), kReadBudgetText);
}

TEST(SheetBounds, BinarySheetNamesAtWhicheverOffsetTheirRecordHoldsThem) {
  const auto bytes = read_file_bytes(std::string(VELKO_FIXTURES_DIR) + "/poi/spreadsheet/Simple.xlsb");
  ASSERT_TRUE(bytes.has_value());
  auto book = open(*bytes, "xlsb");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"Sheet1", "Sheet2", "Sheet3"}));
  EXPECT_TRUE(book->read_range("Sheet1").has_value());
  const auto sample = read_file_bytes(std::string(VELKO_FIXTURES_DIR) + "/poi/spreadsheet/sample.xlsb");
  auto other = open(*sample, "xlsb");
  ASSERT_TRUE(other);
  // A NUL inside a name would mean that bytes of the record around it were taken for letters.
  for (const auto& name : other->sheet_names()) EXPECT_TRUE(name.find('\0') == std::string::npos) << name;
}

}  // namespace
}  // namespace velko
