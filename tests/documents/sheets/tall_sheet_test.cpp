// A sheet of hundreds of thousands of rows, made here and reviewed as
// check_sheet reviews it: too slow for the sanitizer build, run in the
// optimised one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/read_budget.hpp"
#include "documents/sheets/sheet_reading.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// 400,000 rows of ten columns, two texts of each row its own: four million
// cells and eight hundred thousand shared strings within the call's budget.
TEST(TallSheet, FourHundredThousandRowsAreReviewedWithinTheReadBudget) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velko-tall-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto file = dir / "ventas.xlsx";
  std::ofstream(file, std::ios::binary) << xlsx_tall_table(400'000);
  ReadBudget budget;
  std::expected<std::string, std::string> text;
  {
    ReadBudgetScope scope(budget);
    text = review_workbook(file, std::nullopt, "");
  }
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_FALSE(budget.exceeded());
  EXPECT_NE(text->find("## hoja \"Hoja\": 400000 filas con datos (de la fila 2 a la 400001), títulos en la fila 1; "
                       "cada fila se identifica por B \"Nombre\"\n"),
            std::string::npos)
      << text->substr(0, 400);
  EXPECT_NE(text->find("- A \"Id\": suma 80000200000, promedio 200000.50, mín 1, máx 400000 (400000 valores)"),
            std::string::npos)
      << *text;
}

}  // namespace
}  // namespace velko
