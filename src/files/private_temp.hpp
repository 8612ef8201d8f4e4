#pragma once
// The program's own temporary folder for audio parts, and the one command
// that reads files back from it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace velko {

inline constexpr std::string_view kPrivateTempMarker = "velko-transcribir";

// "<temp>/velko-transcribir-<pid>": one per running process.
std::filesystem::path private_temp_folder(const AppPaths& paths);

// Empties and recreates the folder with 0700 permissions. Fails when
// something else took the name in between (the folder is made exclusively).
std::expected<std::filesystem::path, std::string> prepare_private_temp_folder(const AppPaths& paths);

// The whole file as base64, only for files inside this process's private
// temporary folder (judged on canonical paths, the folder owned by us and
// closed to others). Else "Ese archivo no se puede leer así".
std::expected<std::string, std::string> read_base64(AppHandle& app, std::string_view text);

}  // namespace velko
