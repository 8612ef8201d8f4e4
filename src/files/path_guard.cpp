#include "files/path_guard.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "files/dropped_paths.hpp"
#include "files/user_paths.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

bool same_path(const fs::path& a, const fs::path& b) { return path_starts_with(a, b) && path_starts_with(b, a); }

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

// The path to compare with the dropped paths: the canonical form of an
// existing path; for a missing one, the canonical form of its nearest
// existing ancestor with the missing names appended. A missing path with a
// ".." component has no candidate, since a lexical ".." below a link or a
// registered folder could lead anywhere.
std::optional<fs::path> guard_candidate(std::string_view text) {
  const fs::path given(text);
  std::error_code error;
  fs::path canonical = fs::canonical(given, error);
  if (!error) return canonical;
  if (has_parent_component(given)) return std::nullopt;

  fs::path absolute = fs::absolute(given, error);
  if (error) return given;
  fs::path ancestor = absolute;
  std::vector<fs::path> missing;
  while (true) {
    canonical = fs::canonical(ancestor, error);
    if (!error) break;
    if (!ancestor.has_relative_path()) return absolute;
    if (ancestor.has_filename()) missing.push_back(ancestor.filename());
    ancestor = ancestor.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (*it != ".") canonical /= *it;
  }
  return canonical;
}

bool allowed_by_dropped(const DroppedPaths& dropped, const fs::path& candidate) {
  for (const auto& entry : dropped.paths) {
    if (path_starts_with(candidate, entry)) return true;
  }
  const auto candidate_parent = parent_of(candidate);
  if (!candidate_parent) return false;
  for (const auto& entry : dropped.paths) {
    if (auto entry_parent = parent_of(entry); entry_parent && same_path(*entry_parent, *candidate_parent)) return true;
  }
  return false;
}

}  // namespace

std::expected<fs::path, std::string> check_allowed_path(AppHandle& app, std::string_view text) {
  if (auto inside_home = resolve_user_path(app, text)) return inside_home;
  const auto refuse = [&] { return std::unexpected(fmt::format("No tengo permiso para usar {}", text)); };

  // The file system is read before the lock is taken.
  auto candidate = guard_candidate(text);
  if (!candidate) return refuse();
  auto dropped = app.states().get<DroppedPaths>();
  if (!dropped) return refuse();
  std::lock_guard lock(dropped->mutex);
  if (allowed_by_dropped(*dropped, *candidate)) return *candidate;
  return refuse();
}

std::expected<std::vector<fs::path>, std::string> collect_guarded_paths(AppHandle& app,
                                                                        std::span<const std::string> texts) {
  std::vector<fs::path> accepted;
  accepted.reserve(texts.size());
  for (const auto& text : texts) {
    auto path = check_allowed_path(app, text);
    if (!path) return std::unexpected(std::move(path.error()));
    accepted.push_back(std::move(*path));
  }
  return accepted;
}

}  // namespace velko
