#pragma once
// The program's own temporary folder for audio parts, and the one command
// that reads files back from it.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace velko {

inline constexpr std::string_view kPrivateTempMarker = "velko-transcribir";

// The one folder of this process for audio parts,
// "<temp>/velko-transcribir-XXXXXX": an unguessable name made by mkdtemp on
// first use (0700), so that nobody else on the machine can take the name
// first.
class PrivateTempFolder {
 public:
  // The folder emptied, made in `temp_dir` on first use (and again when it
  // is gone or no longer private), or the system's error.
  std::expected<std::filesystem::path, std::string> prepare(const std::filesystem::path& temp_dir);
  // The folder made so far, if any.
  std::optional<std::filesystem::path> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

// This process's folder, if one was made (see PrivateTempFolder).
std::optional<std::filesystem::path> private_temp_folder(AppHandle& app);

// This process's folder, emptied (made on first use).
std::expected<std::filesystem::path, std::string> prepare_private_temp_folder(AppHandle& app);

// The whole file as base64, only for files inside this process's private
// temporary folder (judged on canonical paths, the folder owned by us and
// closed to others). Else "Ese archivo no se puede leer así".
std::expected<std::string, std::string> read_base64(AppHandle& app, std::string_view text);

}  // namespace velko
