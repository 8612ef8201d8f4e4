#pragma once
// Looking into and rearranging the user's folders; every path goes through
// `resolve_user_path`, and nothing existing is ever replaced.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"

namespace velko {

class FolderReader;

inline constexpr std::size_t kListFolderLimit = 100;

// False for names that begin with "."; an empty name counts as visible.
bool is_visible_entry(std::string_view name);

// Visible entry texts of one folder in listing order, folders with a
// trailing "/" (links to folders are plain names).
std::vector<std::string> collect_folder_entries(const std::filesystem::path& folder);
std::vector<std::string> collect_folder_entries(FolderReader& reader);

std::expected<std::vector<std::string>, std::string> list_folder(AppHandle& app, std::string_view path);
std::expected<std::string, std::string> make_folder(AppHandle& app, std::string_view path);
std::expected<std::string, std::string> copy_file(AppHandle& app, std::string_view from, std::string_view to);
std::expected<std::string, std::string> move_path(AppHandle& app, std::string_view from, std::string_view to);

}  // namespace velko
