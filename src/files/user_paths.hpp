#pragma once
// Paths that the user or the assistant writes, turned into absolute paths
// confined to the home folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/path_components.hpp"
#include "host/app_handle.hpp"
#include "platform/user_folders.hpp"

namespace velko {

// The first component of a relative path, lower-cased, mapped to its folder:
// "documentos", "mis documentos", "descargas", "música"...
std::optional<KnownFolder> folder_alias(std::string_view lowered_component);

// The home folder from the path service, or "unknown path".
std::expected<std::filesystem::path, std::string> home_folder(AppHandle& app);

// A user folder, as the platform names it; none when it is unknown or
// turned off.
std::optional<std::filesystem::path> known_folder(AppHandle& app, KnownFolder folder);

// The path a text names, before any check: quotes and blanks trimmed, "~/"
// dropped, an alias replaced by its folder, a relative text joined onto home.
std::filesystem::path compose_user_path(std::string_view text, const std::filesystem::path& home,
                                        const std::function<std::optional<std::filesystem::path>(KnownFolder)>& lookup);

// The composed path when its nearest existing ancestor lies inside the home
// folder (links resolved) and it has no ".." component. Errors: "unknown
// path", "Ruta inválida", the system's text of a failed canonicalisation, or
// "Solo puedo tocar cosas dentro de {home}". The path is not canonicalised
// and need not exist.
std::expected<std::filesystem::path, std::string> resolve_user_path(AppHandle& app, std::string_view text);

}  // namespace velko
