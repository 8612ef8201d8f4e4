/*
 * Checks the parsing of typed row and column selections and the text rendered for them, by
 * comparing exact results. Rows stay in the sheet's own 1-based numbers, while column letters
 * become 0-based indices. The rendering tests build grids with sample() and expect the header row
 * ahead of the chosen rows. The budget test first renders with a generous limit, then uses the
 * measured length as the exact boundary between whole text and review.
 */
#include <gtest/gtest.h>

#include "documents/sheets/sheet_rows.hpp"

namespace velko {
namespace {

// Both ends are included, so range(5, 9) is 5, 6, 7, 8, 9. With lo above hi the list is empty.
std::vector<std::uint64_t> range(std::uint64_t lo, std::uint64_t hi) {
  std::vector<std::uint64_t> v;
  for (auto i = lo; i <= hi; ++i) v.push_back(i);
  return v;
}

// Spaces separate entries, so "5 - 9" is two rows, while the reversed "9-5" still spans 5 to 9.
// "1-100000" stops after 2001 numbers, which keeps one short entry from growing a huge list.
// Malformed or overflowing entries give no rows and no error.
TEST(ParseRowList, Table) {
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {"14;22 30", {14, 22, 30}},
      {"14,,22", {14, 22}},
      {"5 - 9", {5, 9}},
      {"9-5", range(5, 9)},
      {"1-100000", range(1, 2001)},
      {"-5", {}},
      {"5-", {}},
      {"5-9-12", {}},
      {"abc", {}},
      {"+7", {7}},
      {"99999999999999999999", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_row_list(text), expected) << text;
}

// Letters count in base 26 without a zero: "zzz" is 26*676 + 26*26 + 26 = 18278 as a 1-based
// column, hence index 18277. Ranges work in either direction.
TEST(ParseColumnList, Table) {
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {" b ", {1}}, {"D:B", {1, 2, 3}}, {"B-D", {1, 2, 3}}, {"AAAA,A1,7", {}}, {"zzz", {18277}}, {"A;AA", {0, 26}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_column_list(text), expected) << text;
}

// The header counts as one of the rows: sample(12) holds it and n1 to n11, so sheet row 10 shows
// n9.
CellGrid sample(std::size_t rows) {
  CellGrid grid;
  grid.push_row({SheetCell::text("Nombre"), SheetCell::text("Monto")});
  for (std::size_t i = 1; i < rows; ++i) {
    grid.push_row({SheetCell::text("n" + std::to_string(i)), SheetCell::number(static_cast<double>(i))});
  }
  return grid;
}

TEST(RenderSheetRows, SelectionsAndHeaderRow) {
  const CellGrid grid = sample(12);
  struct Case {
    std::optional<std::string> rows, columns;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"10", std::nullopt, "## hoja \"H\" (12 filas)\nfila 1: A=Nombre | B=Monto\nfila 10: A=n9 | B=9\n"},
      {"500", std::nullopt, "## hoja \"H\" (12 filas)\nfila 1: A=Nombre | B=Monto\n"},
      {"2-3", "B", "## hoja \"H\" (12 filas)\nfila 1: B=Monto\nfila 2: B=1\nfila 3: B=2\n"},
      {std::nullopt, "Z", "## hoja \"H\" (12 filas)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_sheet_rows("H", grid, c.rows, c.columns, 10, "d"), c.expected);
  }
  // The grid starts at row 4 and column 2 counted from zero, so its first cell is C5. The empty D5
  // is left out of the line instead of being printed blank.
  CellGrid shifted{{{SheetCell::text("x"), SheetCell::empty(), SheetCell::text("y")}, {SheetCell::empty()}}, 4, 2};
  EXPECT_EQ(render_sheet_rows("H", shifted, std::string("5"), std::nullopt, 0, "d"),
            "## hoja \"H\" (2 filas)\nfila 5: C=x | E=y\n");
  EXPECT_EQ(render_sheet_rows("H", CellGrid{}, std::nullopt, std::nullopt, 100, "d"), "## hoja \"H\" (0 filas)\n");
}

TEST(RenderSheetRows, OverTheBudgetBecomesTheReview) {
  const CellGrid grid = sample(20);
  const std::string whole = render_sheet_rows("H", grid, std::nullopt, std::nullopt, 100000, "d");
  const std::size_t length = whole.size();  // ASCII: bytes are characters
  // A text of exactly the limit is still returned whole; one character less, below, turns it into
  // the review.
  EXPECT_EQ(render_sheet_rows("H", grid, std::nullopt, std::nullopt, length, "d"), whole);
  // "nada" names no row, so the review covers the sheet as if no rows had been asked for. Its 19
  // data rows are the 20 of the sample less the header.
  const std::string replaced = render_sheet_rows("H", grid, std::string("nada"), std::nullopt, length - 1, "ruta|hoja");
  EXPECT_TRUE(replaced.starts_with("## hoja \"H\": 19 filas con datos")) << replaced;
  EXPECT_NE(
      replaced.find("primeras filas para ver el formato:)\n## hoja \"H\" (20 filas)\nfila 1: A=Nombre | B=Monto\n"),
      std::string::npos);
  EXPECT_NE(replaced.find("fila 11: A=n10 | B=10\n(para ver el detalle de algunas filas: [READ:ruta|hoja|filas "
                          "14,22|columnas B,L,T])\n"),
            std::string::npos);
  // Columns alone never turn into the review.
  EXPECT_FALSE(render_sheet_rows("H", grid, std::nullopt, std::string("A"), 1, "d").starts_with("## hoja \"H\":"));
}

}  // namespace
}  // namespace velko
