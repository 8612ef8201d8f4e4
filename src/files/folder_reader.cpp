/*
 * Walks one directory through a POSIX directory stream, answering its entries one at a time with
 * their kind and, on request, their size. Both constructors end in the same state: a stream in
 * `dir_`, or null there and the errno in `error_`. Reaching the end closes the stream, and
 * `size_of` then answers 0, so sizes must be asked while the listing is still running.
 */
#include "files/folder_reader.hpp"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace velko {

namespace {

DIR* as_dir(void* handle) { return static_cast<DIR*>(handle); }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

}  // namespace

FolderReader::FolderReader(const std::filesystem::path& folder) {
  dir_ = ::opendir(folder.c_str());
  if (dir_ == nullptr) error_ = errno;
}

// `fdopendir` takes the descriptor over only when it succeeds, hence the release afterwards; on
// failure it stays with `folder`.
FolderReader::FolderReader(UniqueFd folder) {
  dir_ = ::fdopendir(folder.get());
  if (dir_ == nullptr) {
    error_ = errno;
    return;
  }
  (void)folder.release();
}

FolderReader::~FolderReader() {
  if (dir_ != nullptr) ::closedir(as_dir(dir_));
}

std::optional<FolderEntry> FolderReader::next() {
  if (dir_ == nullptr) return std::nullopt;
  while (const dirent* entry = ::readdir(as_dir(dir_))) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry out{std::string(name), EntryKind::other};
    switch (entry->d_type) {
      case DT_DIR:
        out.kind = EntryKind::folder;
        break;
      case DT_LNK:
        out.kind = EntryKind::link;
        break;
      case DT_REG:
        out.kind = EntryKind::file;
        break;
      // Some file systems leave the type out of the listing, and only then is the entry queried.
      // One that vanished since `readdir` fails the query and is skipped: `continue` goes on with
      // the while loop, not the switch.
      case DT_UNKNOWN: {
        struct stat info {};
        if (::fstatat(::dirfd(as_dir(dir_)), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.kind = kind_of_mode(info.st_mode);
        break;
      }
      default:
        break;
    }
    return out;
  }
  // An ended listing stays ended.
  ::closedir(as_dir(dir_));
  dir_ = nullptr;
  return std::nullopt;
}

std::uint64_t FolderReader::size_of(const FolderEntry& entry) const {
  if (dir_ == nullptr) return 0;
  struct stat info {};
  if (::fstatat(::dirfd(as_dir(dir_)), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace velko
