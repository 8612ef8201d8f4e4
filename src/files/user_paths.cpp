/*
 * Turns the text of a path into a location beneath the home folder and decides whether a command
 * may use it. Control runs one way: the text is read back, composed into a path, refused on its
 * spelling alone where that is enough, split into names below home, and then walked from the open
 * home folder. The walk's real path is what the secret rule judges, so links are judged by where
 * they lead. The resulting CheckedPath carries root, names and rule together, and later walks
 * repeat the same judgement from it. The set of dropped paths is shared state, read under its own
 * mutex.
 */
#include "files/user_paths.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "files/dropped_paths.hpp"
#include "files/failure_texts.hpp"
#include "files/windows_paths.hpp"
#include "platform/platform.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

struct AliasRow {
  std::string_view name;
  KnownFolder folder;
};

// Names are compared byte for byte with lowered text, so rows are in lower case and accented and
// plain spellings need a row each. The array size must equal the number of rows: a larger one
// would leave rows with an empty name, which an empty first component would match.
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

// An unset home and an empty one give the same error, so callers can join onto the result without
// testing it for emptiness.
std::expected<fs::path, std::string> home_folder(AppHandle& app) {
  const auto& home = app.paths().home_dir;
  if (!home || home->empty()) return std::unexpected(std::string("unknown path"));
  return *home;
}

std::optional<fs::path> known_folder(AppHandle& app, KnownFolder folder) {
  return app.platform().user_folders->known_folder(folder);
}

namespace {

// Whether anything stands at `path`, links followed: a folder the user made
// under a name that is also an alias is the one they mean by that name.
bool names_something(const fs::path& path) {
  // With the error_code overload a path that can't be examined counts as absent instead of
  // throwing, and the alias then applies.
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

#if defined(_WIN32)
// Windows' own rules: "\" separates as "/" does, and a drive letter or a
// UNC path is absolute.
fs::path compose_user_path(std::string_view text, const fs::path& home,
                           const std::function<std::optional<fs::path>(KnownFolder)>& lookup) {
  const auto utf8 = [](const fs::path& path) {
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string composed = windows::compose_user_path(
      text, utf8(home),
      [&](KnownFolder folder) -> std::optional<std::string> {
        if (auto path = lookup(folder)) return utf8(*path);
        return std::nullopt;
      },
      [](const std::string& path) { return names_something(fs::path(std::u8string(path.begin(), path.end()))); });
  return fs::path(std::u8string(composed.begin(), composed.end()));
}
#else
fs::path compose_user_path(std::string_view text, const fs::path& home,
                           const std::function<std::optional<fs::path>(KnownFolder)>& lookup) {
  // Blanks go before quotes, so blanks inside the quotes are kept. A quoted "~/Fotos/2024" becomes
  // ~/Fotos/2024 and then Fotos/2024, which the steps below treat as relative to home.
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.size() >= 2 && text.starts_with("~/")) text.remove_prefix(2);
  // An absolute path is returned as it stands, wherever it leads; confinement is left to
  // check_user_path.
  if (text.starts_with('/')) return fs::path(text);

  const std::size_t separator = text.find('/');
  const std::string_view first = text.substr(0, separator);
  const std::string_view rest = separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
  // For Fotos/2024, first is "Fotos" and rest is "2024". If home has no Fotos, the result is the
  // pictures folder joined with 2024; if it has one, or lookup gives no folder, the text is joined
  // onto home unchanged.
  if (auto alias = folder_alias(to_lower_unicode(first)); alias && !names_something(home / first)) {
    if (auto folder = lookup(*alias)) return rest.empty() ? *folder : *folder / rest;
  }
  return home / text;
}
#endif

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for below
    // 0x20; the cast keeps accented letters from counting as control characters.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool SecretRule::is_dropped(const fs::path& real) const {
  return std::any_of(dropped.begin(), dropped.end(), [&](const fs::path& d) { return path_starts_with(real, d); });
}

bool SecretRule::refuses(const fs::path& real) const {
  // Tested first, so a drop outranks both refusals below: a dropped file in an app folder or under
  // a dot name stays usable.
  if (is_dropped(real)) return false;
  for (const auto& folder : app_folders) {
    if (path_starts_with(real, folder)) return true;
  }
  // This rule has no say over paths outside home; keeping those out is the work of the walk and
  // its root.
  if (home_real.empty() || !path_starts_with(real, home_real)) return false;
  for (const auto& part : real.lexically_relative(home_real)) {
    const auto& name = part.native();
    // The length test lets through the single "." that lexically_relative gives for home itself.
    // For /home/u/.ssh/id the relative path is .ssh/id, and its first part refuses it.
    if (name.size() > 1 && name.front() == '.') return true;
  }
  return false;
}

#if defined(_WIN32)
// "\" separates names there: a text is taken as written.
std::string read_path_text(AppHandle&, std::string_view text) { return std::string(text); }
#else
namespace {

// Whether `text`, as written, is a path the user dropped.
bool is_dropped_text(AppHandle& app, std::string_view text) {
  const fs::path path(text);
  auto dropped = app.states().get<DroppedPaths>();
  if (!path.is_absolute() || has_control_character(text) || !dropped) return false;
  std::error_code error;
  // The lookup is by real path, so the text must name something that exists. Resolving comes
  // before the lock, which keeps file system work out of the mutex.
  const fs::path real = fs::canonical(path, error);
  if (error) return false;
  std::lock_guard lock(dropped->mutex);
  return dropped->paths.contains(real);
}

}  // namespace

std::string read_path_text(AppHandle& app, std::string_view text) {
  std::string read = name_from_shown(text);
  // The file system is consulted only when reading back changed the text; otherwise both readings
  // are the same.
  if (read != text && is_dropped_text(app, text)) return std::string(text);
  return read;
}
#endif

SecretRule secret_rule(AppHandle& app, const fs::path& home_real) {
  SecretRule rule;
  rule.home_real = home_real;
  const auto& paths = app.paths();
  for (const auto& folder : {paths.config_dir, paths.data_dir, paths.local_data_dir}) {
    if (!folder) continue;
    std::error_code error;
    // The weak form accepts a folder that doesn't exist yet. If resolving fails, the folder is
    // kept as configured, so it stays covered by the rule.
    fs::path real = fs::weakly_canonical(*folder, error);
    rule.app_folders.push_back(error ? *folder : real);
  }
  if (auto dropped = app.states().get<DroppedPaths>()) {
    // The paths are copied under the lock, so the rule is a snapshot: it can be used later without
    // locking, and drops made afterwards don't alter it.
    std::lock_guard lock(dropped->mutex);
    rule.dropped.assign(dropped->paths.begin(), dropped->paths.end());
  }
  return rule;
}

namespace {

std::string outside_text(const fs::path& home) {
  return fmt::format("Solo puedo tocar cosas dentro de {}", home.string());
}

std::size_t component_count(const fs::path& path) {
  std::size_t count = 0;
  for (auto it = path.begin(); it != path.end(); ++it) ++count;
  return count;
}

// The names of `path` below `folder`, when it lies there by its components.
std::optional<std::vector<std::string>> names_below(const fs::path& path, const fs::path& folder) {
  if (!path_starts_with(path, folder)) return std::nullopt;
  return path_names(path.lexically_relative(folder));
}

const BeneathRoot* system_root() {
  // Opened on the first call and held for the life of the process, which keeps the returned raw
  // pointer valid. A failed open yields null, which the caller must test.
  static const std::shared_ptr<const BeneathRoot> root = [] {
    auto opened = BeneathRoot::open("/");
    return opened ? *opened : nullptr;
  }();
  return root.get();
}

}  // namespace

std::expected<CheckedPath, std::string> check_user_path(AppHandle& app, std::string_view text, bool follow_last) {
  auto home = home_folder(app);
  if (!home) return std::unexpected(home.error());
  const fs::path composed = compose_user_path(read_path_text(app, text), *home,
                                              [&](KnownFolder folder) { return known_folder(app, folder); });
  // Tested on the composed path, so characters that appear only once escapes are read back are
  // caught too.
  if (has_control_character(composed.native())) return std::unexpected(std::string(kControlInPathText));
  // Refused before any walk: nothing the system could hold is this long.
  if (composed.native().size() > kMaxWalkPathBytes || component_count(composed) > kMaxWalkComponents) {
    return std::unexpected(std::string("Ruta inválida"));
  }
  const std::string refusal = outside_text(*home);
  // ".." is refused on its own: "Documentos/../../etc" must not be judged
  // by a folder it merely passes.
  if (has_parent_component(composed)) return std::unexpected(refusal);

  std::error_code error;
  const fs::path home_real = fs::canonical(*home, error);
  if (error) return std::unexpected(os_error_text(error));
  auto root = BeneathRoot::open(*home);
  if (!root) return std::unexpected(os_error_text(root.error()));

  // The names below home: by the path's own components, or, for a path
  // spelled elsewhere (another name of the home folder, a link leading into
  // it), by the real path of what it names.
  auto names = names_below(composed, *home);
  if (!names) names = names_below(composed, home_real);
  if (!names) {
    const BeneathRoot* top = system_root();
    if (top == nullptr) return std::unexpected(refusal);
    const auto all = path_names(composed.relative_path());
    // This walk serves only to learn the real path and, from it, the names below home; the path is
    // still walked from the home root afterwards.
    auto reached = walk_beneath(*top, all, follow_last);
    if (!reached) return std::unexpected(refusal);
    names = names_below(reached->real, home_real);
    if (!names) return std::unexpected(refusal);
  }

  auto rule = std::make_shared<const SecretRule>(secret_rule(app, home_real));
  CheckedPath checked{composed, std::move(*root), std::move(*names), rule, refusal};
  // Only the verdict matters here, and the entry reached is dropped. An error of 0 is a refusal
  // and ends the check; other failures go on to the judgement by name.
  auto walked = walk_checked(checked, follow_last);
  if (!walked && walked.error().error == 0) return std::unexpected(walked.error().text);
  if (!walked) {
    // The path leads through something that is no folder, a loop or a folder
    // closed to us: the command's own operation tells what. Its names are
    // still judged as written.
    fs::path lexical = home_real;
    // Built on home_real because the rule measures dot names from there.
    for (const auto& name : checked.names) lexical /= name;
    if (rule->refuses(lexical)) return std::unexpected(refusal);
  }
  return checked;
}

std::expected<fs::path, std::string> resolve_user_path(AppHandle& app, std::string_view text) {
  auto checked = check_user_path(app, text);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->path);
}

std::expected<BeneathEntry, WalkFailure> walk_checked(const CheckedPath& path, bool follow_last) {
  auto entry = walk_beneath(*path.root, path.names, follow_last, WalkEngine::automatic, path.links);
  if (!entry) {
    // EXDEV marks a walk that would leave the root. It becomes error 0, which callers read as a
    // refusal.
    if (entry.error() == EXDEV) return std::unexpected(WalkFailure{0, path.refusal});
    if (entry.error() == kOtherUsersLinkError) {
      // The path's own last name, or a folder on its way.
      const bool itself =
          follow_last && walk_beneath(*path.root, path.names, false, WalkEngine::automatic, path.links).has_value();
      return std::unexpected(WalkFailure{kOtherUsersLinkError, other_users_link_text(path.path, itself)});
    }
    return std::unexpected(WalkFailure{entry.error(), os_error_text(entry.error())});
  }
  // Judged by the real path reached: a link called notes that leads to .ssh is refused although
  // its own name is harmless. A null rule skips this.
  if (path.secrets && path.secrets->refuses(entry->real)) return std::unexpected(WalkFailure{0, path.refusal});
  return std::move(*entry);
}

// Path and names must grow together, since one is shown and the other walked. Root and rule are
// shared with the parent, and nothing is judged until walk_checked runs on the child.
CheckedPath checked_child(const CheckedPath& path, const std::string& name) {
  CheckedPath child = path;
  child.path /= name;
  child.names.push_back(name);
  return child;
}

}  // namespace velko
