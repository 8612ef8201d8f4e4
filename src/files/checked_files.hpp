#pragma once
// Opening what a checked path names, from the descriptor of its root.

#include <expected>
#include <filesystem>
#include <string>

#include "common/file_io.hpp"
#include "files/user_paths.hpp"

namespace velko {

// Why a checked path could not be opened: refused (the walk left the root,
// met a secret or a link of another user's: `text` is the refusal), not
// there as a regular file, or the system's error.
struct OpenFailure {
  enum class Kind { refused, not_a_file, system } kind = Kind::system;
  int error = 0;
  std::string text;
};

// The regular file a checked path names (links followed beneath its root),
// open for reading without blocking.
std::expected<UniqueFd, OpenFailure> open_checked_file(const CheckedPath& path);

// The same with the file's own name: where the path is a link, the name of
// the file it leads to, which was opened once, without following any
// further link. Without `follow_last` a link as the last name fails with
// ELOOP (kind not_a_file).
struct OpenedFile {
  UniqueFd fd;
  std::string name;
};
std::expected<OpenedFile, OpenFailure> open_checked_input(const CheckedPath& path, bool follow_last = true);

// A path bound to nothing but the file system's root and the walks' own
// rules, for a task called outside a command's guard: links are followed
// only when the user or root made them. The error is the system's text.
std::expected<CheckedPath, std::string> unguarded_path(const std::filesystem::path& path);

// The folder a checked path names, open for listing.
std::expected<UniqueFd, OpenFailure> open_checked_folder(const CheckedPath& path);

}  // namespace velko
