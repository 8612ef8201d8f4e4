#include "common/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace velko {
namespace {

TEST(OsError, TheSystemsMessageInSpanishThenItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No existe el archivo o la carpeta (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permiso denegado (os error 13)");
  EXPECT_EQ(os_error_text(ENOSPC), "No queda lugar en el disco (os error 28)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)), "Es una carpeta (os error 21)");
  EXPECT_EQ(os_error_text(std::error_code(ENOTEMPTY, std::system_category())),
            "La carpeta no está vacía (os error 39)");
  // A number without words of its own still says it is the system's.
  EXPECT_EQ(os_error_text(4000), "Error del sistema (os error 4000)");
}

}  // namespace
}  // namespace velko
