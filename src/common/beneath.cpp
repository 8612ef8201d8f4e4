/*
 * Resolves a list of names below an open root folder to a folder descriptor plus a name in it.
 * walk_beneath drops blank names, applies the size limits and, in automatic mode, tries
 * kernel_walk; when that gives no answer, component_walk starts again from the root and has the
 * final say on errors, links and missing names. The resulting BeneathEntry then feeds open_entry
 * or make_missing_folders, which work relative to its folder descriptor. Failures travel as plain
 * errno values, so errno is read right after the call that set it.
 */
#include "common/beneath.hpp"

#include <cerrno>
#include <deque>
#include <optional>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/path_components.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// A second descriptor for the same open folder, so an entry can own and close its folder while the
// root keeps its own. On failure the result is invalid and errno still tells why.
UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

bool skipped(std::string_view name) { return name.empty() || name == "."; }

// readlinkat cuts a long target silently and adds no terminator, so a result that fills the buffer
// counts as possibly cut and is read again into twice the space. The sizes run 256, 512 and so on
// up to 8192; a target that fills even that is refused.
std::expected<std::string, int> read_link(int folder, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    if (target.size() >= kMaxWalkPathBytes * 2) return std::unexpected(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

// openat2 with RESOLVE_BENEATH on a path without links: the folders of the
// path in one call, then the last name looked at without following. None
// when the kernel cannot settle it (no openat2, a link, a missing name, any
// refusal): the component walk then decides, with the same checks.
std::optional<BeneathEntry> kernel_walk(const BeneathRoot& root, const std::vector<std::string>& names,
                                        bool follow_last) {
  if (names.empty()) return std::nullopt;
  std::string folders;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    // The component walk handles "..", because it keeps the descriptors of the folders it came
    // through.
    if (names[i] == "..") return std::nullopt;
    if (!folders.empty()) folders.push_back('/');
    folders += names[i];
  }
  if (names.back() == "..") return std::nullopt;
  UniqueFd folder;
  // A single name has no folders before it, so its folder is the root itself. For "a/b/c" the call
  // below opens "a/b" and leaves "c" for the fstatat.
  if (folders.empty()) {
    folder = duplicate(root.fd());
  } else {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // Refusing every link here is what lets the code below build the real path by just joining the
    // names, and means no link owner needs checking on this route.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    folder = UniqueFd(static_cast<int>(::syscall(SYS_openat2, root.fd(), folders.c_str(), &how, sizeof how)));
  }
  if (!folder.valid()) return std::nullopt;
  struct stat info {};
  // A missing last name gives no answer here either: the component walk is the one that fills in
  // `missing`.
  if (::fstatat(folder.get(), names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode) && follow_last) return std::nullopt;
  BeneathEntry entry;
  entry.folder = std::move(folder);
  entry.name = names.back();
  entry.real = root.real();
  for (const auto& name : names) entry.real /= name;
  return entry;
}

// Walks with a queue of names still to visit. A link that is followed puts the names of its target
// at the front of that queue, so they go through the same checks as the names given. `folders`
// always holds one descriptor more than `below` has names, as the root has no name; each step that
// changes one must change the other.
std::expected<BeneathEntry, int> component_walk(const BeneathRoot& root, const std::vector<std::string>& names,
                                                bool follow_last, LinkOwners owners) {
  // The folders passed, the root first, and their names below the root.
  std::vector<UniqueFd> folders;
  folders.push_back(duplicate(root.fd()));
  if (!folders.back().valid()) return std::unexpected(errno);
  std::vector<std::string> below;
  std::deque<std::string> pending(names.begin(), names.end());
  std::size_t links = 0;

  const auto real_of = [&](const std::vector<std::string>& tail) {
    fs::path real = root.real();
    for (const auto& name : below) real /= name;
    for (const auto& name : tail) real /= name;
    return real;
  };
  // The names go in ahead of what is pending, in their own order: with "c" pending, a link to
  // "x/y" leaves "x", "y", "c". The root "/" and "." are dropped, but ".." stays, so the loop
  // checks it against the root.
  const auto prepend = [&](const fs::path& target) {
    std::vector<std::string> parts;
    for (const auto& part : target) {
      if (!skipped(part.native()) && part != target.root_path()) parts.push_back(part.native());
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (skipped(name)) continue;
    if (name == "..") {
      // Only the root is left, so one more step up would leave it.
      if (folders.size() == 1) return std::unexpected(EXDEV);
      folders.pop_back();
      below.pop_back();
      continue;
    }
    // A name is also last when nothing but blank names follow it. A ".." after it does not count
    // as blank, so the name before it must still be a folder that can be entered.
    bool last = true;
    for (const auto& rest : pending) last = last && skipped(rest);
    UniqueFd fd(::openat(folders.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      const int error = errno;
      // Only a name that is not there can become an entry with missing names; any other failure
      // ends the walk.
      if (error != ENOENT) return std::unexpected(error);
      BeneathEntry entry;
      // For "a/x/y" with only "a" present, the entry gets the folder "a" and the missing names "x"
      // and "y". A followed link whose target does not exist ends here too, with the target's
      // names as the missing ones.
      entry.missing.push_back(std::move(name));
      for (auto& rest : pending) {
        if (rest == "..") return std::unexpected(ENOENT);  // below a missing name it leads nowhere known
        if (!skipped(rest)) entry.missing.push_back(std::move(rest));
      }
      entry.real = real_of(entry.missing);
      entry.folder = std::move(folders.back());
      return entry;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
    if (S_ISLNK(info.st_mode) && (!last || follow_last)) {
      // The descriptor is the link's own (O_PATH | O_NOFOLLOW): its owner.
      if (owners == LinkOwners::user_or_root && is_other_users(info.st_uid)) {
        return std::unexpected(kOtherUsersLinkError);
      }
      // The count covers the whole walk and is never reset, so links that point at each other end
      // with ELOOP instead of looping: 40 are followed and the 41st fails.
      if (++links > kMaxWalkLinks) return std::unexpected(ELOOP);
      auto target = read_link(folders.back().get(), name);
      if (!target) return std::unexpected(target.error());
      if (target->empty()) return std::unexpected(ENOENT);
      const fs::path target_path(*target);
      if (target_path.is_absolute()) {
        // Beneath only when it names the root's own real path or below it.
        if (!path_starts_with(target_path, root.real()) || has_parent_component(target_path)) {
          return std::unexpected(EXDEV);
        }
        // Back to the root alone, in both lists. For the root "/srv/data" a target "/srv/data/a/b"
        // goes on as "a", "b"; a target equal to the root gives ".", which adds no names.
        folders.resize(1);
        below.clear();
        prepend(target_path.lexically_relative(root.real()));
      } else {
        // The link itself was never pushed, so the last folder held is the one that contains it,
        // which is where a relative target starts.
        prepend(target_path);
      }
      continue;
    }
    // The last name may be of any kind, including a link that is not to be followed.
    if (last) {
      BeneathEntry entry;
      entry.name = name;
      entry.real = real_of({name});
      entry.folder = std::move(folders.back());
      return entry;
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(ENOTDIR);
    folders.push_back(std::move(fd));
    below.push_back(std::move(name));
  }
  // The walk ended on a folder it entered (or on the root).
  BeneathEntry entry;
  // Reached when the names ran out without a last one, as with "a/b/..": `below` is then "a", and
  // the entry is the name "a" in the folder before it, here the root. With no names left the entry
  // is the root, with an empty name.
  entry.real = real_of({});
  if (folders.size() == 1) {
    entry.folder = std::move(folders.front());
    return entry;
  }
  entry.name = below.back();
  entry.folder = std::move(folders[folders.size() - 2]);
  return entry;
}

}  // namespace

std::expected<std::shared_ptr<const BeneathRoot>, int> BeneathRoot::open(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  if (error) return std::unexpected(error.value());
  return std::make_shared<const BeneathRoot>(std::move(fd), std::move(real));
}

std::vector<std::string> path_names(const fs::path& relative) {
  std::vector<std::string> names;
  for (const auto& part : relative) {
    if (!skipped(part.native()) && part != relative.root_path()) names.push_back(part.native());
  }
  return names;
}

bool is_other_users(uid_t owner) { return owner != ::geteuid() && owner != 0; }

std::expected<BeneathEntry, int> walk_beneath(const BeneathRoot& root, std::span<const std::string> given,
                                              bool follow_last, WalkEngine engine, LinkOwners owners) {
  std::vector<std::string> names;
  std::size_t bytes = 0;
  for (const auto& name : given) {
    bytes += name.size() + 1;
    if (!skipped(name)) names.push_back(name);
  }
  // Each name counts one byte more for its separator, and blank names count towards the bytes but
  // not towards the components.
  if (bytes > kMaxWalkPathBytes || names.size() > kMaxWalkComponents) return std::unexpected(ENAMETOOLONG);
  if (engine == WalkEngine::automatic) {
    if (auto entry = kernel_walk(root, names, follow_last)) return std::move(*entry);
  }
  return component_walk(root, names, follow_last, owners);
}

std::expected<UniqueFd, int> open_entry(const BeneathEntry& entry, int flags, unsigned mode) {
  if (!entry.exists() && (flags & O_CREAT) == 0) return std::unexpected(ENOENT);
  const std::string& name = entry.exists() ? entry.name : entry.missing.back();
  // With several names missing, the folder that should hold the last one does not exist yet, so
  // even O_CREAT cannot work before make_missing_folders has run.
  if (!entry.exists() && entry.missing.size() > 1) return std::unexpected(ENOENT);
  UniqueFd fd(name.empty() ? ::openat(entry.folder.get(), ".", flags | O_CLOEXEC)
                           : ::openat(entry.folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(errno);
  return fd;
}

std::expected<UniqueFd, int> make_missing_folders(const BeneathEntry& entry, bool all_but_last) {
  if (entry.exists()) {
    if (all_but_last) {
      UniqueFd folder = duplicate(entry.folder.get());
      if (!folder.valid()) return std::unexpected(errno);
      return folder;
    }
    return open_entry(entry, O_PATH | O_DIRECTORY);
  }
  UniqueFd current = duplicate(entry.folder.get());
  if (!current.valid()) return std::unexpected(errno);
  // For the missing names "a", "b", "c" this creates all three, or "a" and "b" with
  // `all_but_last`. A single missing name with `all_but_last` creates nothing and answers the
  // entry's folder. Folders made before a failure stay.
  const std::size_t count = entry.missing.size() - (all_but_last ? 1 : 0);
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = entry.missing[i].c_str();
    // A name that someone else created since the walk is accepted here; the open below decides
    // whether it is a folder.
    if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    // Whatever holds the name now must be a folder, not a link put there.
    UniqueFd next(::openat(current.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::unexpected(errno);
    current = std::move(next);
  }
  return current;
}

bool is_mount_root(int folder_fd) {
  struct statx info {};
  if (::statx(folder_fd, "", AT_EMPTY_PATH, STATX_INO, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Older kernels: a folder on another device than its parent, or its own parent.
  struct stat self {};
  struct stat parent {};
  if (::fstatat(folder_fd, ".", &self, 0) != 0 || ::fstatat(folder_fd, "..", &parent, 0) != 0) return false;
  // The parent of the file system's root is the root itself, hence the equal inode numbers. A
  // folder that cannot be examined counts as no mount root.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace velko
