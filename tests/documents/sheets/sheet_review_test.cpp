/*
 * Builds small grids in memory, passes them to review_sheet and compares the Spanish text that
 * comes back, whole in the simplest cases and by excerpts in the others. A shared builder puts the
 * titles in row 1 and a distinct name in column A, so a test can work out beforehand which sheet
 * row and which name a finding must carry. The case tables sit on both sides of the review's
 * limits: how many rows are listed, when names are left out and when a finding is not reported.
 * Each test makes its own grids, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "documents/sheets/sheet_review.hpp"

namespace velko {
namespace {

SheetCell T(const std::string& text) { return SheetCell::text(text); }
SheetCell N(double v) { return SheetCell::number(v); }

// A header row then `n` data rows; column A holds distinct names.
CellGrid table(std::vector<std::string> titles, std::size_t n,
               const std::function<SheetCell(std::size_t row, std::size_t column)>& cell) {
  CellGrid grid;
  std::vector<SheetCell> header;
  for (const auto& t : titles) header.push_back(T(t));
  grid.push_row(header);
  // Data row r is sheet row r + 2, one for the titles and one because sheets count from 1:
  // "nombre0" stands in row 2. The callback gets the zero-based r and column and is not asked for
  // column 0.
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<SheetCell> row{T("nombre" + std::to_string(r))};
    for (std::size_t c = 1; c < titles.size(); ++c) row.push_back(cell(r, c));
    grid.push_row(row);
  }
  return grid;
}

TEST(ReviewSheet, CleanAndEmptyGrids) {
  EXPECT_EQ(review_sheet(CellGrid{}, "H", ""),
            "## hoja \"H\": 0 filas con datos, sin fila de títulos\n\n"
            "celdas vacías:\n- ninguna\n\nerrores de fórmula:\n- ninguno\n\n"
            "datos raros:\n- nada raro\n\nrepetidos:\n- nada repetido\n");
  // The values are 1, 2 and 4: their sum is 7 and their average 7 / 3, shown as 2.33.
  const CellGrid numbers = table({"Nombre", "Monto"}, 3,
                                 [](std::size_t r, std::size_t) { return N(r == 2 ? 4 : static_cast<double>(r + 1)); });
  EXPECT_EQ(review_sheet(numbers, "Ventas", ""),
            "## hoja \"Ventas\": 3 filas con datos (de la fila 2 a la 4), títulos en la fila 1; "
            "cada fila se identifica por A \"Nombre\"\n\n"
            "celdas vacías:\n- ninguna\n\nerrores de fórmula:\n- ninguno\n\n"
            "datos raros:\n- nada raro\n\nrepetidos:\n- nada repetido\n\n"
            "números:\n- B \"Monto\": suma 7, promedio 2.33, mín 1, máx 4 (3 valores)\n");
  // A row of titles with no data below it. The third title is empty, so only A and B are named as
  // titled but empty columns.
  CellGrid titled_only{{{T("Nombre"), T("Nota"), SheetCell::empty()}}, 0, 0};
  EXPECT_NE(review_sheet(titled_only, "H", "")
                .find("- ninguna\n- columnas con título pero vacías enteras: A \"Nombre\", B \"Nota\"\n"),
            std::string::npos);
}

TEST(ReviewSheet, EmptyCellsWithinTheLimits) {
  struct Case {
    std::size_t rows, empty;
    std::string focus;
    std::string expected;
  };
  // Writes the row list as the review should: from 0, two rows with names give "2 (nombre0), 3
  // (nombre1)".
  const auto rows_from = [](std::size_t first, std::size_t count, bool notes) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      out += std::to_string(first + i + 2);
      if (notes) out += " (nombre" + std::to_string(first + i) + ")";
    }
    return out;
  };
  // Three empty cells are listed with their names, thirteen without them. Of 45 only 40 rows are
  // listed and the other 5 counted. With the focus on the column the list is longer and keeps its
  // names: 300 of 305, and again 5 counted.
  const std::vector<Case> cases = {
      {20, 3, "", "- B \"Dato\": 3 de 20 vacías → filas " + rows_from(0, 3, true)},
      {20, 13, "", "- B \"Dato\": 13 de 20 vacías → filas " + rows_from(0, 13, false)},
      {50, 45, "", "- B \"Dato\": 45 de 50 vacías → filas " + rows_from(0, 40, false) + " y 5 más"},
      {310, 305, "dato", "- B \"Dato\": 305 de 310 vacías → filas " + rows_from(0, 300, true) + " y 5 más"},
  };
  for (const auto& c : cases) {
    // The third column is filled throughout, so "Dato" is the only one with gaps; they take its
    // first rows, from sheet row 2 on.
    const CellGrid grid = table({"Nombre", "Dato", "Otro"}, c.rows, [&](std::size_t r, std::size_t col) {
      if (col == 2) return T("x");
      return r < c.empty ? SheetCell::empty() : T("v" + std::to_string(r));
    });
    const std::string review = review_sheet(grid, "H", c.focus);
    // The line breaks at both ends make the finding the first of its section and complete, with
    // nothing after the row list.
    EXPECT_NE(review.find("\nceldas vacías:\n" + c.expected + "\n"), std::string::npos) << review.substr(0, 300);
  }
}

TEST(ReviewSheet, TextsInNumberColumnsAndMails) {
  struct Case {
    std::size_t numbers, texts;
    std::string expected;  // the odd-data line, or empty for none
  };
  // One text beside five numbers is reported, beside four it is not. With 60 numbers the first
  // text is at r = 60, which is sheet row 62.
  const std::vector<Case> cases = {
      {5, 1, "- B \"Monto\" es de números pero tiene texto: fila 7 (nombre5) \"n/a\""},
      {4, 1, ""},
      {60, 12, "- B \"Monto\" es de números pero tiene texto: fila 62 (nombre60) \"n/a\", "},
  };
  for (const auto& c : cases) {
    const CellGrid grid = table({"Nombre", "Monto"}, c.numbers + c.texts,
                                [&](std::size_t r, std::size_t) { return r < c.numbers ? N(1) : T("n/a"); });
    const std::string review = review_sheet(grid, "H", "");
    if (c.expected.empty()) {
      EXPECT_NE(review.find("datos raros:\n- nada raro"), std::string::npos);
    } else {
      EXPECT_NE(review.find(c.expected), std::string::npos) << review;
    }
  }
  // Twelve texts: ten are listed and "y 2 más" stands for the rest.
  const CellGrid twelve =
      table({"Nombre", "Monto"}, 72, [](std::size_t r, std::size_t) { return r < 60 ? N(1) : T("n/a"); });
  EXPECT_NE(review_sheet(twelve, "H", "").find("\"n/a\" y 2 más\n"), std::string::npos);

  // All 20 mails lack the at sign, yet the line ends after fifteen, from row 2 to row 16.
  const CellGrid mails =
      table({"Nombre", "Correo"}, 20, [](std::size_t r, std::size_t) { return T("sinarroba" + std::to_string(r)); });
  const std::string review = review_sheet(mails, "H", "");
  EXPECT_NE(review.find("- B \"Correo\": mails que no parecen válidos: fila 2 \"sinarroba0\", "), std::string::npos);
  EXPECT_NE(review.find("fila 16 \"sinarroba14\"\n"), std::string::npos);
}

TEST(ReviewSheet, RepeatedValueThresholds) {
  struct Case {
    std::size_t texts, distinct;
    const char* title;
    bool reported;
  };
  // One repeat among 20 texts is reported; three repeats among 20, or one among only 9, are not.
  // The last three cases have the numbers of the first and differ only in the title, so the title
  // alone exempts them.
  const std::vector<Case> cases = {
      {20, 19, "Dato", true},      {20, 17, "Dato", false}, {9, 8, "Dato", false},
      {20, 19, "Teléfono", false}, {20, 19, "Zona", false}, {20, 19, "Responsable", false},
  };
  for (const auto& c : cases) {
    const CellGrid grid = table({"Nombre", c.title}, c.texts, [&](std::size_t r, std::size_t) {
      // Rows from `distinct` on say the first values again in capitals: with 20 and 19 the last
      // row is "VALOR0" against "Valor0". They count as repeated only if case is ignored.
      return T(r < c.distinct ? "Valor" + std::to_string(r) : "VALOR" + std::to_string(r - c.distinct));
    });
    const std::string review = review_sheet(grid, "H", "");
    EXPECT_EQ(review.find("repetidos:\n- nada repetido") == std::string::npos, c.reported)
        << c.texts << " " << c.distinct << " " << c.title;
  }
  // "Ana" at r = 3 and "ANA" at r = 19 are sheet rows 5 and 21, reported together under the
  // lower-case form.
  const CellGrid grid = table({"Nombre", "Dato"}, 20, [](std::size_t r, std::size_t) {
    return T(r == 19 ? "ANA" : r == 3 ? "Ana" : "v" + std::to_string(r));
  });
  EXPECT_NE(review_sheet(grid, "H", "").find("- B \"Dato\": \"ana\" en filas 5, 21\n"), std::string::npos);
  // A column without title named TEL by its letters is exempt too.
  CellGrid tel;
  for (std::size_t r = 0; r < 20; ++r) {
    std::vector<SheetCell> row(7202);
    row[0] = T("n" + std::to_string(r));
    row[7201] = T(r < 2 ? "x" : "v" + std::to_string(r));
    tel.push_row(row);
  }
  EXPECT_NE(review_sheet(tel, "H", "").find("repetidos:\n- nada repetido"), std::string::npos);
}

// Of 45 errors the first 40 are listed, from B2 to B41, and B42 must not appear.
TEST(ReviewSheet, FormulaErrorsAreCappedAtForty) {
  const CellGrid grid =
      table({"Nombre", "Calc"}, 45, [](std::size_t, std::size_t) { return SheetCell::error("#Div0"); });
  const std::string review = review_sheet(grid, "H", "");
  std::size_t lines = 0;
  for (std::size_t at = review.find("= #Div0"); at != std::string::npos; at = review.find("= #Div0", at + 1)) ++lines;
  EXPECT_EQ(lines, 40u);
  EXPECT_NE(review.find("B2 = #Div0 (nombre0)\n"), std::string::npos);
  EXPECT_NE(review.find("B41 = #Div0 (nombre39)\n"), std::string::npos);
  EXPECT_EQ(review.find("B42 = "), std::string::npos);
}

// "dato" finds the title "Dato" whatever its case, and the errors of the other column then drop
// out of their section. A focus that matches no title narrows nothing: the review equals the one
// without focus.
TEST(ReviewSheet, FocusNarrowsTheSections) {
  const CellGrid grid = table({"Nombre", "Calc", "Dato"}, 4, [](std::size_t r, std::size_t c) {
    if (c == 1) return SheetCell::error("#NA");
    return r == 0 ? SheetCell::empty() : T("x");
  });
  const std::string focused = review_sheet(grid, "H", "dato");
  EXPECT_NE(focused.find("errores de fórmula:\n- ninguno"), std::string::npos);
  EXPECT_NE(focused.find("- C \"Dato\": 1 de 4 vacías"), std::string::npos);
  EXPECT_NE(review_sheet(grid, "H", "").find("B2 = #NA"), std::string::npos);
  EXPECT_EQ(review_sheet(grid, "H", ""), review_sheet(grid, "H", "palabrasinmatch"));
}

}  // namespace
}  // namespace velko
