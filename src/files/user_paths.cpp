#include "files/user_paths.hpp"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "platform/platform.hpp"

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

std::optional<fs::path> known_folder(AppHandle& app, KnownFolder folder) {
  return app.platform().user_folders->known_folder(folder);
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
