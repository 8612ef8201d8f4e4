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

}  // namespace velko
