#include "files/checked_files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/os_error.hpp"

namespace velko {

namespace {

OpenFailure failure_of(const WalkFailure& walk) {
  if (walk.error == 0) return OpenFailure{OpenFailure::Kind::refused, 0, walk.text};
  if (walk.error == ENOENT || walk.error == ENOTDIR || walk.error == ELOOP) {
    return OpenFailure{OpenFailure::Kind::not_a_file, walk.error, walk.text};
  }
  return OpenFailure{OpenFailure::Kind::system, walk.error, walk.text};
}

std::expected<UniqueFd, OpenFailure> open_walked(const CheckedPath& path, int flags, bool folder) {
  auto entry = walk_checked(path, true);
  if (!entry) return std::unexpected(failure_of(entry.error()));
  if (!entry->exists()) return std::unexpected(OpenFailure{OpenFailure::Kind::not_a_file, ENOENT, ""});
  auto fd = open_entry(*entry, flags);
  if (!fd) return std::unexpected(failure_of(WalkFailure{fd.error(), os_error_text(fd.error())}));
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(OpenFailure{OpenFailure::Kind::system, errno, ""});
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return std::unexpected(OpenFailure{OpenFailure::Kind::not_a_file, folder ? ENOTDIR : EINVAL,
                                       folder ? os_error_text(ENOTDIR) : std::string(kNotRegularFileText)});
  }
  return std::move(*fd);
}

}  // namespace

std::expected<UniqueFd, OpenFailure> open_checked_file(const CheckedPath& path) {
  // Without O_NONBLOCK opening a FIFO waits for a writer.
  return open_walked(path, O_RDONLY | O_NONBLOCK, false);
}

std::expected<UniqueFd, OpenFailure> open_checked_folder(const CheckedPath& path) {
  return open_walked(path, O_RDONLY | O_DIRECTORY, true);
}

}  // namespace velko
