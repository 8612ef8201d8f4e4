#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "files/failure_texts.hpp"

namespace velko {
namespace {

TEST(FailureTexts, TheSystemsTextsAreSaidInSpanish) {
  struct Row {
    std::string given;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"No pude abrir /h/a.png: " + os_error_text(EACCES), "No pude abrir /h/a.png: no tengo permiso"},
      {os_error_text(ENOSPC), "No queda lugar en el disco"},
      {"Xlsx error: I/O error: " + os_error_text(EROFS), "Xlsx error: I/O error: el disco es de solo lectura"},
      {os_error_text(EEXIST) + "; " + os_error_text(EEXIST), "Ya existe; ya existe"},
      {"No pude abrir /h/tubo: not a regular file", "No pude abrir /h/tubo: no es un archivo"},
      // What the user is not told about stays as the system said it.
      {os_error_text(ECONNRESET), os_error_text(ECONNRESET)},
      {"Ese archivo no tiene audio", "Ese archivo no tiene audio"},
  };
  for (const Row& row : rows) EXPECT_EQ(spanish_system_texts(row.given), row.expected) << row.given;
  EXPECT_EQ(missing_file_text("/h/ñandú.txt"), "No existe el archivo /h/ñandú.txt");
  EXPECT_EQ(missing_folder_text("/h/nada"), "No existe la carpeta /h/nada");
}

}  // namespace
}  // namespace velko
