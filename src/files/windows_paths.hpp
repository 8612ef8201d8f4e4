#pragma once
// Windows path rules as text, for the Windows backend: "/" and "\" both
// separate, drive letters compare without case, "C:" differs from "\\?\C:".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/user_paths.hpp"

namespace velko::windows {

struct PathParts {
  std::string prefix;  // "C:", "\\?\C:", "\\server\share", "\\?\UNC\server\share", "\\.\dev" or ""
  bool rooted = false;
  std::vector<std::string> names;  // "." components left out
};

PathParts parse_path(std::string_view text);

// A drive letter with a separator, a UNC path or a verbatim or device path.
bool is_absolute(std::string_view text);

// The platform join: a second part with a prefix replaces the first, one
// that begins with a separator keeps only the first's prefix.
std::string join(std::string_view base, std::string_view rest);

bool starts_with(std::string_view path, std::string_view prefix);
bool has_parent_component(std::string_view path);

// `compose_user_path` with these rules ("~\" dropped too; the first
// component ends at the first "/" or "\"); `exists` tells whether a path
// names anything.
std::string compose_user_path(std::string_view text, std::string_view home,
                              const std::function<std::optional<std::string>(KnownFolder)>& lookup,
                              const std::function<bool(const std::string&)>& exists);

// A canonical path as commands show it: without the "\\?\" prefix.
std::string display_form(std::string_view path);

// The folder argument explorer is given to show a folder: the canonical
// path without a leading "\\?\" and with every "/" turned into "\".
std::string explorer_folder_argument(std::string_view canonical);

}  // namespace velko::windows
