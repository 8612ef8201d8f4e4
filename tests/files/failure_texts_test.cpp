/*
 * Pins the exact Spanish wording for a missing file and a missing folder, path unquoted and
 * unaltered.
 */
#include <gtest/gtest.h>

#include "files/failure_texts.hpp"

namespace velko {
namespace {

TEST(FailureTexts, AMissingFileOrFolderIsSaidAsTheReadersSayIt) {
  EXPECT_EQ(missing_file_text("/h/ñandú.txt"), "No existe el archivo /h/ñandú.txt");
  EXPECT_EQ(missing_folder_text("/h/nada"), "No existe la carpeta /h/nada");
}

}  // namespace
}  // namespace velko
