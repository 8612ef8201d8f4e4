#include "files/path_guard.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "files/checked_files.hpp"
#include "files/dropped_paths.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

bool same_path(const fs::path& a, const fs::path& b) { return same_components(a, b); }

// A parent folder exists when there is a name below the root: "/x" has "/".
std::optional<fs::path> parent_of(const fs::path& path) {
  std::size_t names = 0;
  for (const auto& part : path) {
    if (!part.empty() && part != "." && part != path.root_path()) ++names;
  }
  if (names == 0) return std::nullopt;
  fs::path trimmed = path;
  while (!trimmed.empty() && !trimmed.has_filename()) trimmed = trimmed.parent_path();
  return trimmed.parent_path();
}

std::string last_name(const fs::path& path) {
  fs::path trimmed = path;
  while (!trimmed.empty() && !trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  return trimmed.filename().native();
}

// The path to compare with the dropped paths: the real path of an existing
// path; for a missing one, the real path of its nearest existing ancestor
// with the missing names appended. A missing path with a ".." component has
// no candidate, since a lexical ".." below a link or a registered folder
// could lead anywhere. The walk goes one component at a time, so its cost
// grows with the path's length, never with its square.
std::optional<fs::path> guard_candidate(std::string_view text, bool follow_last) {
  if (text.empty() || has_control_character(text) || text.size() > kMaxWalkPathBytes) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(text), error);
  if (error) return std::nullopt;
  auto top = BeneathRoot::open("/");
  if (!top) return std::nullopt;
  auto reached = walk_beneath(**top, path_names(absolute.relative_path()), follow_last);
  if (!reached) return std::nullopt;
  if (!reached->exists() && has_parent_component(fs::path(text))) return std::nullopt;
  return reached->real;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Whether siblings of a path in `folder` may be reached: never at the top
// of the file system or of a mount.
bool siblings_reachable(const fs::path& folder) {
  if (!folder.has_relative_path()) return false;
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && !is_mount_root(fd.get());
}

std::expected<CheckedPath, std::string> bound_to(const fs::path& candidate, const fs::path& root_folder,
                                                 std::shared_ptr<const SecretRule> secrets, std::string refusal) {
  auto root = BeneathRoot::open(root_folder);
  if (!root) return std::unexpected(refusal);
  auto names = path_names(candidate.lexically_relative((*root)->real()));
  return CheckedPath{candidate, std::move(*root), std::move(names), std::move(secrets), std::move(refusal)};
}

}  // namespace

std::expected<CheckedPath, std::string> check_guarded_path(AppHandle& app, std::string_view text, bool follow_last) {
  if (auto inside_home = check_user_path(app, text, follow_last)) return inside_home;
  std::string refusal = fmt::format("No tengo permiso para usar {}", text);
  const auto refuse = [&] { return std::unexpected(refusal); };

  // The file system is read before the lock is taken, and the set is only
  // copied under it.
  auto candidate = guard_candidate(read_path_text(app, text), follow_last);
  if (!candidate) return refuse();
  auto dropped = app.states().get<DroppedPaths>();
  if (!dropped) return refuse();
  std::vector<fs::path> entries;
  {
    std::lock_guard lock(dropped->mutex);
    entries.assign(dropped->paths.begin(), dropped->paths.end());
  }

  for (const auto& entry : entries) {
    if (!path_starts_with(*candidate, entry)) continue;
    // Below a dropped folder, or the dropped file itself within its folder.
    if (is_folder(entry)) return bound_to(*candidate, entry, nullptr, refusal);
    if (auto parent = parent_of(entry)) return bound_to(*candidate, *parent, nullptr, refusal);
  }
  const auto candidate_parent = parent_of(*candidate);
  if (!candidate_parent || !siblings_reachable(*candidate_parent)) return refuse();
  // A sibling is no dropped path: the secrets stay out of reach beside one.
  std::error_code error;
  const fs::path home_real = app.paths().home_dir ? fs::weakly_canonical(*app.paths().home_dir, error) : fs::path();
  auto secrets = std::make_shared<const SecretRule>(secret_rule(app, home_real));
  const std::string name = last_name(*candidate);
  if (name.starts_with('.') || secrets->refuses(*candidate)) return refuse();
  for (const auto& entry : entries) {
    if (auto entry_parent = parent_of(entry); entry_parent && same_path(*entry_parent, *candidate_parent)) {
      return bound_to(*candidate, *candidate_parent, std::move(secrets), refusal);
    }
  }
  return refuse();
}

std::expected<fs::path, std::string> check_allowed_path(AppHandle& app, std::string_view text) {
  auto checked = check_guarded_path(app, text);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->path);
}

std::expected<std::vector<TaskInput>, std::string> collect_guarded_paths(AppHandle& app,
                                                                         std::span<const std::string> texts) {
  std::vector<TaskInput> accepted;
  accepted.reserve(texts.size());
  for (const auto& text : texts) {
    auto checked = check_guarded_path(app, text);
    if (!checked) return std::unexpected(std::move(checked.error()));
    // One that leads through a link another user made is refused here,
    // since no task follows one.
    checked->links = LinkOwners::user_or_root;
    auto input = open_task_input(*checked);
    if (!input) return std::unexpected(std::move(input.error()));
    accepted.push_back(std::move(*input));
  }
  return accepted;
}

std::expected<OpenedFile, OpenFailure> open_guarded_input(AppHandle& app, const fs::path& path) {
  auto as_named = unguarded_path(path);
  if (!as_named) return std::unexpected(OpenFailure{OpenFailure::Kind::system, 0, std::move(as_named.error())});
  auto opened = open_checked_input(*as_named, false);
  if (opened || opened.error().error != ELOOP) return opened;
  // A link: followed only where the guard lets a path lead.
  auto checked = check_guarded_path(app, path.native());
  if (!checked) return std::unexpected(OpenFailure{OpenFailure::Kind::refused, 0, std::move(checked.error())});
  checked->links = LinkOwners::user_or_root;
  return open_checked_input(*checked);
}

namespace {

// The folder holding a file (or a name yet to be made), which the walk
// reached and holds.
std::expected<UniqueFd, std::string> folder_holding(BeneathEntry& entry) {
  if (entry.exists() || entry.missing.size() == 1) return std::move(entry.folder);
  return std::unexpected(os_error_text(ENOENT));
}

}  // namespace

std::expected<UniqueFd, std::string> open_output_folder(AppHandle& app, const fs::path& input) {
  auto checked = check_guarded_path(app, input.native());
  if (!checked) return std::unexpected(std::move(checked.error()));
  checked->links = LinkOwners::user_or_root;
  auto entry = walk_checked(*checked, true);
  if (!entry) return std::unexpected(std::move(entry.error().text));
  if (entry->exists()) {
    if (auto folder = open_entry(*entry, O_PATH | O_DIRECTORY)) return std::move(*folder);
  }
  return folder_holding(*entry);
}

std::expected<UniqueFd, std::string> open_folder_for_output(AppHandle& app, const fs::path& folder,
                                                            std::string_view name) {
  // The name itself is never followed: it is made, not opened, and a link
  // that holds it (one leading nowhere, or out of reach) only makes the
  // task take the next free name.
  auto checked = check_guarded_path(app, (folder / name).native(), false);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Another user's link on the way is refused: the output would land
  // wherever it leads while the answer named the path.
  checked->links = LinkOwners::user_or_root;
  auto entry = walk_checked(*checked, false);
  if (!entry) return std::unexpected(std::move(entry.error().text));
  return folder_holding(*entry);
}

}  // namespace velko
