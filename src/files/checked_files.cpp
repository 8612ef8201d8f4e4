/*
 * Opens what a checked path leads to: the path is walked, the entry found is opened, and the open
 * descriptor's type is tested. Files and folders share this route in `open_walked`, and
 * `failure_of` sorts the errors of both walk and open into kinds. `unguarded_path` roots a plain
 * path at "/" so that it can take the same route.
 */
#include "files/checked_files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/text.hpp"

namespace velko {

namespace {

OpenFailure failure_of(const WalkFailure& walk) {
  // A refusal is tested first, so it stays one whatever errno it carries.
  if (walk.refused()) return OpenFailure{OpenFailure::Kind::refused, walk.error, walk.text};
  // A missing name, a non-folder midway and a link that may not be followed all count as no file
  // there; others, such as EACCES, stay system errors.
  if (walk.error == ENOENT || walk.error == ENOTDIR || walk.error == ELOOP) {
    return OpenFailure{OpenFailure::Kind::not_a_file, walk.error, walk.text};
  }
  return OpenFailure{OpenFailure::Kind::system, walk.error, walk.text};
}

std::expected<OpenedFile, OpenFailure> open_walked(const CheckedPath& path, int flags, bool folder,
                                                   bool follow_last = true) {
  auto entry = walk_checked(path, follow_last);
  if (!entry) return std::unexpected(failure_of(entry.error()));
  if (!entry->exists()) return std::unexpected(OpenFailure{OpenFailure::Kind::not_a_file, ENOENT, ""});
  auto fd = open_entry(*entry, flags);
  if (!fd) return std::unexpected(failure_of(WalkFailure{fd.error(), os_error_text(fd.error())}));
  struct stat info {};
  // The type is read from the descriptor, not the name, so it describes the very object returned
  // even if the name is replaced meanwhile. The open alone proves little, as a folder also opens
  // for reading.
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(OpenFailure{OpenFailure::Kind::system, errno, ""});
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return std::unexpected(OpenFailure{OpenFailure::Kind::not_a_file, folder ? ENOTDIR : EINVAL,
                                       folder ? os_error_text(ENOTDIR) : std::string(kNotRegularFileText)});
  }
  return OpenedFile{std::move(*fd), entry->name};
}

}  // namespace

std::expected<OpenedFile, OpenFailure> open_checked_input(const CheckedPath& path, bool follow_last) {
  // Without O_NONBLOCK opening a FIFO waits for a writer; a terminal never
  // becomes the program's own.
  return open_walked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, false, follow_last);
}

std::expected<UniqueFd, OpenFailure> open_checked_file(const CheckedPath& path) {
  auto opened = open_checked_input(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->fd);
}

std::expected<CheckedPath, std::string> unguarded_path(const std::filesystem::path& path) {
  std::error_code error;
  // A relative path counts from the current directory; links stay unresolved here, so the walk
  // meets them and applies its rule on owners.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(os_error_text(error));
  auto root = BeneathRoot::open("/");
  if (!root) return std::unexpected(os_error_text(root.error()));
  CheckedPath checked{path, std::move(*root), path_names(absolute.relative_path()), nullptr,
                      fmt::format("No tengo permiso para usar {}", lossy_utf8(path.native()))};
  checked.links = LinkOwners::user_or_root;
  return checked;
}

std::expected<UniqueFd, OpenFailure> open_checked_folder(const CheckedPath& path) {
  // O_DIRECTORY makes the open itself fail with ENOTDIR on anything but a folder, which
  // `failure_of` reports as not_a_file.
  auto opened = open_walked(path, O_RDONLY | O_DIRECTORY, true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->fd);
}

}  // namespace velko
