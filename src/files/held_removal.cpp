#include "files/held_removal.hpp"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.hpp"

namespace velko {

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const struct stat& info) { return Identity{info.st_dev, info.st_ino}; }

std::optional<Identity> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return identity_of(info);
}

std::optional<Identity> identity_at(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identity_of(info);
}

// One pass over a folder's listing: every entry that is no folder is
// unlinked (a link as itself); the first folder met is answered, to be
// entered and emptied before the pass is made again.
struct Pass {
  std::optional<std::string> folder;
  int error = 0;
};

Pass unlink_files_of(int folder) {
  DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return {.error = errno};
  Pass pass;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno == EISDIR) {
      pass.folder = name;
    } else {
      pass.error = errno;
    }
    break;
  }
  ::closedir(listing);
  return pass;
}

// Empties the folder open in `top`, depth first. Only one folder of the
// tree is held at a time, whatever its depth: the way back up is "..",
// taken only when it is still the folder that was left, and a folder is
// removed from it only when its name there still holds that folder.
std::expected<void, int> empty_folder(int top) {
  struct Above {
    Identity folder;   // the folder left to go down
    std::string name;  // what it calls the folder gone into
  };
  std::vector<Above> above;
  UniqueFd current(::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return std::unexpected(errno);
  while (true) {
    const Pass pass = unlink_files_of(current.get());
    if (pass.error != 0) return std::unexpected(pass.error);
    if (pass.folder) {
      const auto here = identity_of(current.get());
      if (!here) return std::unexpected(errno);
      UniqueFd below(::openat(current.get(), pass.folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!below.valid()) {
        // No longer a folder (swapped for a link or a file): the next pass unlinks it.
        if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) continue;
        return std::unexpected(errno);
      }
      above.push_back({*here, *pass.folder});
      current = std::move(below);
      continue;
    }
    if (above.empty()) return {};
    const auto emptied = identity_of(current.get());
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!emptied || !up.valid()) return std::unexpected(errno);
    // Moved away meanwhile: the way back leads somewhere else.
    if (identity_of(up.get()) != above.back().folder) return std::unexpected(EXDEV);
    if (identity_at(up.get(), above.back().name) == emptied &&
        ::unlinkat(up.get(), above.back().name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      // Something appeared in it since: emptied again on the next pass.
      if (errno != ENOTEMPTY && errno != EEXIST) return std::unexpected(errno);
    }
    above.pop_back();
    current = std::move(up);
  }
}

}  // namespace

std::expected<void, int> remove_made_entry(int parent, const std::string& name, int made) {
  struct stat info {};
  if (::fstat(made, &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) {
    if (auto emptied = empty_folder(made); !emptied) return emptied;
  }
  return remove_made_file(parent, name, info);
}

std::expected<void, int> remove_made_file(int parent, const std::string& name, const struct stat& made) {
  if (identity_at(parent, name) != identity_of(made)) return std::unexpected(ENOENT);
  if (::unlinkat(parent, name.c_str(), S_ISDIR(made.st_mode) ? AT_REMOVEDIR : 0) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace velko
