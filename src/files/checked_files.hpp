#pragma once
// Opening what a checked path names, from the descriptor of its root.

#include <expected>
#include <string>

#include "common/file_io.hpp"
#include "files/user_paths.hpp"

namespace velko {

// Why a checked path could not be opened: refused (the walk left the root
// or met a secret: `text` is the refusal), not there as a regular file, or
// the system's error.
struct OpenFailure {
  enum class Kind { refused, not_a_file, system } kind = Kind::system;
  int error = 0;
  std::string text;
};

// The regular file a checked path names (links followed beneath its root),
// open for reading without blocking.
std::expected<UniqueFd, OpenFailure> open_checked_file(const CheckedPath& path);

// The folder a checked path names, open for listing.
std::expected<UniqueFd, OpenFailure> open_checked_folder(const CheckedPath& path);

}  // namespace velko
