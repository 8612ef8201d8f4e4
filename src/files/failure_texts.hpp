#pragma once
// How a failure with the user's files is said. The user reads it, and so does
// the model, which tells the user: both get Spanish, never the system's
// English.

#include <filesystem>
#include <string>

namespace velko {

// "No existe el archivo <path>": what every reader of the user's files answers
// for a file that is not there.
std::string missing_file_text(const std::filesystem::path& path);
// "No existe la carpeta <path>".
std::string missing_folder_text(const std::filesystem::path& path);

// "No uso <path>: es un enlace de otro usuario" when the path is that link
// (`itself`), "...: pasa por un enlace de otro usuario" when a folder on its
// way is.
std::string other_users_link_text(const std::filesystem::path& path, bool itself);

}  // namespace velko
