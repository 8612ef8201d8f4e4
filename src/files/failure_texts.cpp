/*
 * Builds the Spanish messages for a missing file, a missing folder and a link owned by another
 * user, converting the path's native bytes to displayable text before inserting them.
 */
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

std::string other_users_link_text(const std::filesystem::path& path, bool itself) {
  return fmt::format("No uso {}: {} un enlace de otro usuario", shown_name(path.native()), itself ? "es" : "pasa por");
}

}  // namespace velko
