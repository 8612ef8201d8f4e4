#pragma once
// Which paths file tasks, `reveal_path` and `archive_contents` may touch:
// what `resolve_user_path` accepts inside the home folder, and the paths the
// user dropped, everything below them and their siblings.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"

namespace velko {

// The path the caller must use from then on, or "No tengo permiso para usar
// {text}" with the text as given.
std::expected<std::filesystem::path, std::string> check_allowed_path(AppHandle& app, std::string_view text);

// Guards the texts in order and stops at the first refusal, whose text is the
// error; later texts are not examined.
std::expected<std::vector<std::filesystem::path>, std::string> collect_guarded_paths(
    AppHandle& app, std::span<const std::string> texts);

}  // namespace velko
