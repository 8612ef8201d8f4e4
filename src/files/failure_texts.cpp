#include "files/failure_texts.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace velko {

std::string missing_file_text(const std::filesystem::path& path) {
  return fmt::format("No existe el archivo {}", lossy_utf8(path.native()));
}

std::string missing_folder_text(const std::filesystem::path& path) {
  return fmt::format("No existe la carpeta {}", lossy_utf8(path.native()));
}

}  // namespace velko
