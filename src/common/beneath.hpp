#pragma once
// Paths walked beneath a folder held open: a walk that can never lead out of
// the folder, whatever links it meets and whatever is swapped in while it
// runs, because every step starts from a descriptor rather than a name.
//
// The kernel walks the whole path in one openat2 call (RESOLVE_BENEATH) when
// the path holds no link. Otherwise, and where openat2 is missing, the walk
// goes one component at a time with O_NOFOLLOW, keeping the descriptor of
// every folder it passed, and checks each link it meets: a relative target
// is walked on from the link's folder (".." back through the folders held,
// never above the root); an absolute target must begin with the root's real
// path and is walked on from the root. Anything else is an escape (EXDEV).
//
// What the walk answers is a folder descriptor and a name in it, so the
// caller opens, creates, renames or stats with the *at calls on the checked
// folder (O_NOFOLLOW on the name) instead of opening a path again.

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "common/file_io.hpp"

namespace velko {

// Paths longer than this, or of more components, are refused before any walk.
inline constexpr std::size_t kMaxWalkPathBytes = 4096;
inline constexpr std::size_t kMaxWalkComponents = 4096;
// Links followed in one walk before it gives up (ELOOP), as the kernel does.
inline constexpr std::size_t kMaxWalkLinks = 40;

// The folder a walk may not leave, open, and its real path.
class BeneathRoot {
 public:
  // Opens the folder (links in its own path are followed: it is trusted).
  static std::expected<std::shared_ptr<const BeneathRoot>, int> open(const std::filesystem::path& folder);

  int fd() const { return fd_.get(); }
  const std::filesystem::path& real() const { return real_; }

  BeneathRoot(UniqueFd fd, std::filesystem::path real) : fd_(std::move(fd)), real_(std::move(real)) {}

 private:
  UniqueFd fd_;
  std::filesystem::path real_;
};

// Where a walk ended. When the whole path exists, `folder` holds the entry
// `name` (empty `name`: the root itself) and `missing` is empty. Otherwise
// `folder` is the deepest folder reached and `missing` the names that do
// not exist below it, the last one being the entry itself.
struct BeneathEntry {
  UniqueFd folder;  // O_PATH, usable as the folder of the *at calls
  std::string name;
  std::vector<std::string> missing;
  // The real path of the entry: the folder's real path and the names after it.
  std::filesystem::path real;

  bool exists() const { return missing.empty(); }
};

enum class WalkEngine {
  automatic,   // openat2 first, the component walk where it cannot decide
  components,  // the component walk only (the fallback, for the tests)
};

// Whose links a walk follows. In a folder that other users may write to, a
// link one of them made can lead the user's own programs to the user's
// private files; like the kernel's protected_symlinks in shared sticky
// folders, such a walk follows only the links of this process's user and
// of root.
enum class LinkOwners { anyone, user_or_root };

// Whether a link of this owner is someone else's: neither this process's
// user nor root.
bool is_other_users(uid_t owner);

// The error of a walk that met a link it may not follow: ENOLINK, which no
// local file system answers for a path.
inline constexpr int kOtherUsersLinkError = ENOLINK;

// Walks `names` (no ".." among them; "." and empty names are skipped) from
// the root. `follow_last`: a link as the last component is followed too.
// Errors are errno values: EXDEV for a way out of the root, ELOOP for too
// many links, ENOTDIR for a file in the middle, ENAMETOOLONG for a path past
// the limits, kOtherUsersLinkError for a link `owners` does not let it
// follow, and whatever the system answers.
std::expected<BeneathEntry, int> walk_beneath(const BeneathRoot& root, std::span<const std::string> names,
                                              bool follow_last, WalkEngine engine = WalkEngine::automatic,
                                              LinkOwners owners = LinkOwners::anyone);

// The names of a relative path, "." and empty names left out.
std::vector<std::string> path_names(const std::filesystem::path& relative);

// Opens the entry the walk reached (it must exist) with `flags`, O_NOFOLLOW
// and O_CLOEXEC added, so a name swapped for a link since the walk fails
// with ELOOP instead of being followed.
std::expected<UniqueFd, int> open_entry(const BeneathEntry& entry, int flags, unsigned mode = 0);

// Creates the missing folders of a walk, one at a time with mkdirat and an
// O_NOFOLLOW open of each, and answers the last one open (O_PATH); with
// `all_but_last`, the last missing name is left for the caller, and the
// answer is the folder meant to hold it. An entry that exists answers its
// own folder (all_but_last) or itself.
std::expected<UniqueFd, int> make_missing_folders(const BeneathEntry& entry, bool all_but_last);

// Whether the folder the descriptor holds is the top of a mount (or the
// root of the file system).
bool is_mount_root(int folder_fd);

}  // namespace velko
