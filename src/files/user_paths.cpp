#include "files/user_paths.hpp"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/white_space.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

struct AliasRow {
  std::string_view name;
  KnownFolder folder;
};

constexpr std::array<AliasRow, 16> kAliases{{
    {"fotos", KnownFolder::pictures},
    {"imagenes", KnownFolder::pictures},
    {"imágenes", KnownFolder::pictures},
    {"pictures", KnownFolder::pictures},
    {"music", KnownFolder::music},
    {"musica", KnownFolder::music},
    {"música", KnownFolder::music},
    {"videos", KnownFolder::videos},
    {"vídeos", KnownFolder::videos},
    {"desktop", KnownFolder::desktop},
    {"escritorio", KnownFolder::desktop},
    {"documents", KnownFolder::documents},
    {"documentos", KnownFolder::documents},
    {"mis documentos", KnownFolder::documents},
    {"descargas", KnownFolder::downloads},
    {"downloads", KnownFolder::downloads},
}};

struct FolderNames {
  std::string_view xdg_key;
  std::string_view english;
};

FolderNames names_of(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::pictures: return {"XDG_PICTURES_DIR", "Pictures"};
    case KnownFolder::music: return {"XDG_MUSIC_DIR", "Music"};
    case KnownFolder::videos: return {"XDG_VIDEOS_DIR", "Videos"};
    case KnownFolder::desktop: return {"XDG_DESKTOP_DIR", "Desktop"};
    case KnownFolder::documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
    case KnownFolder::downloads: return {"XDG_DOWNLOAD_DIR", "Downloads"};
  }
  return {"", ""};
}

// The value of one user-dirs line: "$HOME/Docs" or "/abs/path" in double
// quotes, backslash escaping the next character. None for any other form.
std::optional<fs::path> user_dir_value(std::string_view quoted, const fs::path& home) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    value.push_back(quoted[i]);
  }
  constexpr std::string_view kHome = "$HOME";
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    std::string_view rest = std::string_view(value).substr(kHome.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? home : home / rest;
  }
  if (value.starts_with('/')) return fs::path(value);
  return std::nullopt;
}

std::vector<fs::path::string_type> normal_components(const fs::path& path) {
  std::vector<fs::path::string_type> out;
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

std::optional<KnownFolder> folder_alias(std::string_view lowered_component) {
  for (const auto& row : kAliases) {
    if (row.name == lowered_component) return row.folder;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> home_folder(AppHandle& app) {
  const auto& home = app.paths().home_dir;
  if (!home || home->empty()) return std::unexpected(std::string("unknown path"));
  return *home;
}

std::optional<fs::path> known_folder_from(const fs::path& home, std::string_view user_dirs_text,
                                          KnownFolder folder) {
  const FolderNames names = names_of(folder);
  std::optional<fs::path> found;
  bool listed = false;
  while (!user_dirs_text.empty()) {
    const std::size_t end = user_dirs_text.find('\n');
    std::string_view line = trim_white_space(user_dirs_text.substr(0, end));
    user_dirs_text.remove_prefix(end == std::string_view::npos ? user_dirs_text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim_white_space(line.substr(0, equals)) != names.xdg_key) continue;
    // The last valid line for a key wins, as the shell that sources the file sees it.
    if (auto value = user_dir_value(trim_white_space(line.substr(equals + 1)), home)) {
      found = std::move(value);
      listed = true;
    }
  }
  if (!listed) return home / names.english;
  // A folder set to the home folder itself is how the user turns it off.
  if (normal_components(*found) == normal_components(home)) return std::nullopt;
  return found;
}

std::optional<fs::path> known_folder(AppHandle& app, KnownFolder folder) {
  auto home = home_folder(app);
  if (!home) return std::nullopt;
  std::string user_dirs;
  if (const auto& config = app.paths().config_dir; config && config->has_parent_path()) {
    // config_dir is the XDG config base joined with the application identifier.
    if (auto text = read_file_bytes(config->parent_path() / "user-dirs.dirs", 1 << 20)) user_dirs = std::move(*text);
  }
  return known_folder_from(*home, user_dirs, folder);
}

fs::path compose_user_path(std::string_view text, const fs::path& home,
                           const std::function<std::optional<fs::path>(KnownFolder)>& lookup) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.size() >= 2 && text.starts_with("~/")) text.remove_prefix(2);
  if (text.starts_with('/')) return fs::path(text);

  const std::size_t separator = text.find('/');
  const std::string_view first = text.substr(0, separator);
  const std::string_view rest = separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
  if (auto alias = folder_alias(to_lower_unicode(first))) {
    if (auto folder = lookup(*alias)) return rest.empty() ? *folder : *folder / rest;
  }
  return home / text;
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  const auto whole = normal_components(path);
  const auto head = normal_components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path) {
    if (part.native() == "..") return true;
  }
  return false;
}

std::expected<fs::path, std::string> resolve_user_path(AppHandle& app, std::string_view text) {
  auto home = home_folder(app);
  if (!home) return std::unexpected(home.error());
  const fs::path composed =
      compose_user_path(text, *home, [&](KnownFolder folder) { return known_folder(app, folder); });

  // The nearest ancestor that exists, the path itself first.
  fs::path ancestor = composed;
  std::error_code error;
  while (!fs::exists(fs::status(ancestor, error))) {
    fs::path parent = ancestor.parent_path();
    if (parent == ancestor || parent.empty()) return std::unexpected(std::string("Ruta inválida"));
    ancestor = std::move(parent);
  }
  const fs::path canonical_home = fs::canonical(*home, error);
  if (error) return std::unexpected(os_error_text(error));
  const fs::path canonical_ancestor = fs::canonical(ancestor, error);
  if (error) return std::unexpected(os_error_text(error));

  // ".." is refused on its own: the ancestor walk above is lexical, so
  // "Documentos/../../etc" would otherwise be judged by the home folder.
  if (!path_starts_with(canonical_ancestor, canonical_home) || has_parent_component(composed)) {
    return std::unexpected(fmt::format("Solo puedo tocar cosas dentro de {}", home->string()));
  }
  return composed;
}

}  // namespace velko
