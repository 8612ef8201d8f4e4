/*
 * Checks how a grid of cells is understood as a table: reading numbers written as text, finding
 * the header row, labelling columns, choosing the column that identifies each row, and picking the
 * columns a request mentions. The later steps build on the earlier ones, since the header row
 * found first is passed to the functions for labels, data rows, identifiers and focus. Small
 * literal grids sit on either side of each threshold. Row and column results are indices within
 * the grid, not sheet positions.
 */
#include <gtest/gtest.h>

#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_analysis.hpp"

namespace velko {
namespace {

SheetCell T(const char* text) { return SheetCell::text(text); }
SheetCell N(double v) { return SheetCell::number(v); }

// When a point and a comma both appear, the point groups and the comma is decimal, so "1,234.5"
// becomes 1.2345. After a currency sign a point followed by three digits groups too: "$1.500" is
// 1500, but "$1.5" is 1.5.
TEST(ParseNumberText, Table) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"$ 1.500", 1500.0},  // a currency amount groups thousands
      {"$1.500", 1500.0},
      {"$1.5", 1.5},
      {"$ 1.500,25", 1500.25},
      {"1.500", 1.5},  // without a currency sign the point is decimal
      {"$1.500.000", 1500000.0},
      {"1.234,56", 1234.56},
      {"12,5", 12.5},
      {"1,234.5", 1.2345},
      {"-12", -12.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1\xC2\xA0"
       "000",
       1000.0},
      {" 1 234 567 ", 1234567.0},
      {"12-", std::nullopt},
      {"50%", std::nullopt},
      {"\xE2\x82\xAC"
       "5",
       std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
      {"1,2,3", std::nullopt},
      {"$", std::nullopt},
      {"+5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = parse_number_text(text);
    // Past this line either both values exist or neither does, so the check of got covers expected
    // as well.
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *expected) << text;
    }
  }
}

TEST(FindHeaderRow, MostTitleLikeCellsInTheFirstThirtyRows) {
  // Row 1 wins with four titles against the single one above it, and the data rows are those after
  // it.
  CellGrid grid{{{T("Informe")}, {T("Nombre"), T("DNI"), T("Email"), T("Nota")}, {T("Ana"), N(1)}}, 0, 0};
  EXPECT_EQ(find_header_row(grid), 1u);
  EXPECT_EQ(collect_data_rows(grid, 1u), (std::vector<std::size_t>{2}));
  // The years read as numbers and leave one title, which is too few; the two titles of the next
  // case are enough.
  EXPECT_EQ(find_header_row(CellGrid{{{T("2024"), T("2025"), T("Total")}}, 0, 0}), std::nullopt);
  EXPECT_EQ(find_header_row(CellGrid{{{T("Total"), T("Subtotal")}}, 0, 0}), 0u);
  // Unlike the plain years, texts such as "1,5" and "$5" do not keep their row from being the
  // header.
  EXPECT_EQ(find_header_row(CellGrid{{{T("1,5"), T("$5"), T("NaN")}}, 0, 0}), 0u);
  CellGrid late;
  // Thirty blank rows put the titles at index 30, the first one past the search.
  for (int i = 0; i < 30; ++i) late.push_row({});
  late.push_row({T("a"), T("b")});
  EXPECT_EQ(find_header_row(late), std::nullopt);
  EXPECT_EQ(find_header_row(CellGrid{}), std::nullopt);
}

TEST(ColumnLabels, LettersAndTitles) {
  // The pairs sit where a letter is added or carried: 25 is Z and 26 is AA, 701 is ZZ and 702 is
  // AAA.
  const std::vector<std::pair<std::uint64_t, std::string>> letters = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [index, expected] : letters) EXPECT_EQ(sheet_text::column_letters(index), expected);
  const std::string long_title(70, 'x');
  // The grid starts at column 2, so its column 0 is labelled C. A title of 70 characters is cut to
  // 60, and an empty title leaves the letter alone.
  CellGrid grid{{{T("Correo electrónico"), SheetCell::text(long_title), SheetCell::empty()}}, 0, 2};
  EXPECT_EQ(column_label(grid, 0u, 0), "C \"Correo electrónico\"");
  EXPECT_EQ(column_label(grid, 0u, 1), "D \"" + std::string(60, 'x') + "\"");
  EXPECT_EQ(column_label(grid, 0u, 2), "E");
  EXPECT_EQ(column_label(grid, std::nullopt, 0), "C");
}

// The second list must be at least as long as the first, whose size drives the loop. An empty
// string makes an empty cell rather than an empty text. The two number columns repeat one value,
// so they do not compete as identifiers.
CellGrid id_grid(const std::vector<std::string>& first, const std::vector<std::string>& second,
                 const char* first_title = "A", const char* second_title = "B") {
  CellGrid grid;
  grid.push_row({T(first_title), T(second_title), T("x")});
  for (std::size_t i = 0; i < first.size(); ++i) {
    grid.push_row({first[i].empty() ? SheetCell::empty() : SheetCell::text(first[i]),
                   second[i].empty() ? SheetCell::empty() : SheetCell::text(second[i]), N(1), N(2)});
  }
  return grid;
}

TEST(ChooseIdColumn, ThresholdsAndNombre) {
  // Makes ten values whose first filled entries cycle through n texts: distinct(8, 10) is v0 to
  // v7, then v0 and v1 again. The rest stay empty, so distinct(1, 0) is a blank column.
  const auto distinct = [](std::size_t n, std::size_t filled) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < 10; ++i) v.push_back(i < filled ? "v" + std::to_string(i % n) : "");
    return v;
  };
  struct Case {
    std::vector<std::string> a, b;
    const char* title_a;
    std::optional<std::size_t> expected;
  };
  // Distinct values are measured against the filled cells: 8 of 10 is refused, while 8 of 8
  // passes. Filled cells are measured against the rows, where 8 of 10 passes and 7 of 10 does not.
  // A column titled "Nombre" gets by with 6 of 10 and beats a fully distinct rival.
  const std::vector<Case> cases = {
      {distinct(9, 10), distinct(1, 0), "A", 0},  // 9 of 10 distinct
      {distinct(8, 10), distinct(1, 0), "A", std::nullopt},
      {distinct(8, 8), distinct(1, 0), "A", 0},  // 8 of 10 filled passes the share
      {distinct(7, 7), distinct(1, 0), "A", std::nullopt},
      {distinct(6, 10), distinct(10, 10), "Nombre", 0},  // nombre wins once it qualifies
      {distinct(10, 10), distinct(10, 10), "A", 0},      // equal scores: the first
  };
  for (const auto& c : cases) {
    const CellGrid grid = id_grid(c.a, c.b, c.title_a);
    EXPECT_EQ(choose_id_column(grid, 0u, collect_data_rows(grid, 0u)), c.expected) << c.title_a;
  }
  // The note needs both an identifier column and a value in that row; lacking either, it is empty
  // instead of showing blank brackets.
  const CellGrid grid = id_grid({"Ana", ""}, {"", ""});
  EXPECT_EQ(row_id_note(0u, grid, 1), " (Ana)");
  EXPECT_EQ(row_id_note(0u, grid, 2), "");
  EXPECT_EQ(row_id_note(std::nullopt, grid, 1), "");
}

TEST(SelectFocusColumns, WordsLettersAndTitles) {
  CellGrid grid{
      {{T("Nombre"), T("Email"), T("E-mail"), T("Notas"), T("Anotaciones"), T("Teléfono"), T("Email del alumno")}},
      0,
      0};
  using Columns = std::optional<std::vector<std::size_t>>;
  // A word may match inside a title, so "nota" finds both "Notas" and "Anotaciones". The short
  // "tel" does not find "Teléfono", and "Email" does not find "E-mail". Single letters name
  // columns by position. No match gives nullopt, not an empty list.
  const std::vector<std::pair<std::string, Columns>> cases = {
      {"Revisá los vacíos de la columna \"Email\"", std::vector<std::size_t>{1, 6}},
      {"b, d", std::vector<std::size_t>{1, 3}},
      {"tel", std::nullopt},
      {"nota", std::vector<std::size_t>{3, 4}},
      {"vacíos errores", std::nullopt},
      {"zzzz", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [focus, expected] : cases) EXPECT_EQ(select_focus_columns(grid, 0u, focus), expected) << focus;
  // Words about the request itself, such as "vacíos", are dropped along with "de" and "la", or
  // they would be searched for among the titles.
  EXPECT_EQ(collect_focus_words("revisá los vacíos de la email"), (std::vector<std::string>{"revisá", "los", "email"}));
}

}  // namespace
}  // namespace velko
