/*
 * Checks the text built for a set of spreadsheet sheets: one line with the title and the quoted
 * sheet names, a blank line, then each sheet's block followed by a line feed. Most expected
 * answers are put together by calling the sheet renderer or reviewer directly, so these tests pin
 * what is passed to them and how their results are joined. Literal strings are used where the
 * wording itself matters. The tests also follow one character budget from the share of each sheet
 * to the cut of the whole answer.
 */
#include "documents/google_sheets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "documents/document_reading.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "documents/sheets/sheet_rows.hpp"

namespace velko {
namespace {

using Values = std::vector<std::vector<std::string>>;

SheetValuesRequest request(std::vector<SheetValues> sheets) {
  SheetValuesRequest r;
  r.title = "Caja";
  r.sheets = std::move(sheets);
  r.link = "https://sheets/x";
  return r;
}

// A header row and `rows` data rows of about 60 characters each.
Values ledger(std::size_t rows) {
  // The header takes sheet row 1, so data item i lands on row i + 1: ledger(330) ends at "fila
  // 331", and row 10 holds item 9 with amount 27.
  Values values = {{"Concepto", "Importe", "Notas"}};
  for (std::size_t i = 1; i <= rows; ++i) {
    values.push_back({fmt::format("concepto número {}", i), std::to_string(i * 3), "una nota algo larga"});
  }
  return values;
}

CellGrid grid_of(Values values) { return CellGrid(collect_sheet_values_rows(std::move(values))); }

TEST(SheetValuesText, HeaderNamesTheSheetsAndEachSheetIsFollowedByALineFeed) {
  const Values ventas = {{"Producto", "Total"}, {"pan", "12"}};
  const Values gastos = {{"Luz", "7"}};
  EXPECT_EQ(
      sheet_values_text(request({{"Ventas", ventas}, {"Gastos", gastos}})),
      "planilla de google sheets \"Caja\" — hojas: \"Ventas\", \"Gastos\"\n\n" +
          render_sheet_rows("Ventas", grid_of(ventas), std::nullopt, std::nullopt, 15000, "https://sheets/x|Ventas") +
          "\n" +
          render_sheet_rows("Gastos", grid_of(gastos), std::nullopt, std::nullopt, 15000, "https://sheets/x|Gastos") +
          "\n");
  // With no sheets the list of names is empty but the space after "hojas:" and the blank line
  // stay.
  EXPECT_EQ(sheet_values_text(request({})), "planilla de google sheets \"Caja\" — hojas: \n\n");
  EXPECT_EQ(sheet_values_text(request({{"Vacía", {}}})),
            "planilla de google sheets \"Caja\" — hojas: \"Vacía\"\n\n## hoja \"Vacía\" (0 filas)\n\n");
  // Quotes inside a name are kept as they are, not escaped.
  EXPECT_EQ(quote_sheet_value_names({{"a", {}}, {"b \"c\"", {}}}), (std::vector<std::string>{"\"a\"", "\"b \"c\"\""}));
}

TEST(SheetValuesText, EachSheetGetsItsShareOfTheBudget) {
  // About 20,000 characters of rows: whole under the budget of one sheet,
  // over the half that each of two sheets gets.
  const Values big = ledger(330);
  const std::string one = sheet_values_text(request({{"Libro", big}}));
  EXPECT_NE(one.find("fila 331: "), std::string::npos);
  EXPECT_EQ(one.find("[READ:"), std::string::npos);

  // The budget is split by the number of sheets, not by need: "Otra" holds a single cell, yet
  // "Libro" is still cut to its half.
  const std::string two = sheet_values_text(request({{"Libro", big}, {"Otra", {{"x"}}}}));
  EXPECT_EQ(two.find("fila 331: "), std::string::npos);
  EXPECT_NE(
      two.find("(para ver el detalle de algunas filas: [READ:https://sheets/x|Libro|filas 14,22|columnas B,L,T])\n"
               "\n## hoja \"Otra\""),
      std::string::npos);
}

TEST(SheetValuesText, ValuesOfBlanksAreEmptyAndPaddedValuesAreShownTrimmed) {
  const std::string text = sheet_values_text(request({{"H", {{"Nombre", "Monto"}, {"  ", " 12 "}}}}));
  EXPECT_NE(text.find("fila 2: B=12\n"), std::string::npos) << text;
  // Trimming belongs to rendering, not to collecting: the cell keeps " 12 " while the rendered row
  // shows B=12. A no-break space counts as blank.
  const auto row = collect_text_row_cells({"", " \u00A0", " 12 "});
  EXPECT_EQ(row, (std::vector<SheetCell>{SheetCell::empty(), SheetCell::empty(), SheetCell::text(" 12 ")}));
}

// Reviews need a focus that isn't blank and neither rows nor columns set.
TEST(SheetValuesText, FocusAloneAsksForReviews) {
  const Values values = {{"Mes", "Totales"}, {"enero", "10"}, {"febrero", "x"}, {"marzo", ""}, {"abril", "5"}};
  const std::string header = "planilla de google sheets \"Caja\" — hojas: \"A\", \"B\"\n\n";
  // Builds the answer expected when the focus is ignored, passing the selections on unchanged.
  const auto rows_of = [&](std::optional<std::string> rows, std::optional<std::string> columns) {
    return header + render_sheet_rows("A", grid_of(values), rows, columns, 15000, "https://sheets/x|A") + "\n" +
           render_sheet_rows("B", grid_of(values), rows, columns, 15000, "https://sheets/x|B") + "\n";
  };
  struct Case {
    std::string label;
    std::optional<std::string> focus, rows, columns;
    std::string answer;
  };
  // An empty columns string still counts as given, so it turns the review off, unlike an absent
  // one.
  const std::vector<Case> cases = {
      {"focus alone: reviews, focus untrimmed",
       " totales",
       {},
       {},
       header + review_sheet(grid_of(values), "A", " totales") + "\n" + review_sheet(grid_of(values), "B", " totales") +
           "\n"},
      {"focus with rows: rows", "totales", "5", {}, rows_of("5", std::nullopt)},
      {"focus with empty columns: rows", "totales", {}, "", rows_of(std::nullopt, "")},
      {"focus of blanks: rows", " \u00A0 ", {}, {}, rows_of(std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    auto r = request({{"A", values}, {"B", values}});
    r.focus = c.focus;
    r.rows = c.rows;
    r.columns = c.columns;
    EXPECT_EQ(sheet_values_text(std::move(r)), c.answer) << c.label;
  }
}

TEST(SheetValuesText, RowSelectionsKeepTheHeaderRow) {
  auto r = request({{"Libro", ledger(20)}});
  r.rows = "10";
  // The count of 21 rows describes the whole sheet, not the two rows shown.
  EXPECT_EQ(
      sheet_values_text(std::move(r)),
      "planilla de google sheets \"Caja\" — hojas: \"Libro\"\n\n## hoja \"Libro\" (21 filas)\n"
      "fila 1: A=Concepto | B=Importe | C=Notas\nfila 10: A=concepto número 9 | B=27 | C=una nota algo larga\n\n");
}

TEST(SheetValuesText, TheWholeAnswerIsCutTo30000Characters) {
  // Selected rows are not held to a sheet's budget; the answer is.
  auto r = request({{"A", ledger(800)}, {"B", ledger(800)}});
  r.rows = "1-800";
  const std::string text = sheet_values_text(std::move(r));
  std::string uncapped = "planilla de google sheets \"Caja\" — hojas: \"A\", \"B\"\n\n";
  for (const char* name : {"A", "B"}) {
    uncapped += render_sheet_rows(name, grid_of(ledger(800)), "1-800", std::nullopt, 15000,
                                  fmt::format("https://sheets/x|{}", name)) +
                "\n";
  }
  // Equality alone would also hold if nothing had been cut, so the next check looks for the notice
  // of the cut.
  EXPECT_EQ(text, cap_text_length(uncapped));
  EXPECT_TRUE(text.find("(el archivo sigue: mostré 30000 de ") != std::string::npos);
}

}  // namespace
}  // namespace velko
