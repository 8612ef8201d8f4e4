/*
 * Makes a private temporary folder, opens files in it by descriptor and removes it on destruction.
 * The folder and its parent are opened once in make and held for the object's life, so later steps
 * do not walk the path again. An object with an empty path owns nothing.
 */
#include "files/work_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "files/held_removal.hpp"

namespace velko {
namespace fs = std::filesystem;

std::expected<WorkFolder, std::string> WorkFolder::make(const fs::path& temp_dir, std::string_view prefix) {
  std::string pattern = (temp_dir / fmt::format("{}-XXXXXX", prefix)).native();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os_error_text(errno));
  UniqueFd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd parent(fd.valid() ? ::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
  if (!parent.valid()) {
    // A failed first open leaves parent at -1, so one test covers both opens. errno is saved
    // because rmdir may overwrite it.
    const int opened = errno;
    ::rmdir(pattern.c_str());
    return std::unexpected(os_error_text(opened));
  }
  return WorkFolder(fs::path(std::move(pattern)), std::move(fd), std::move(parent));
}

// The exchange leaves the source's path surely empty, which a plain move does not promise; its
// destructor then leaves the folder alone.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), parent_(std::move(other.parent_)) {}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  (void)remove_made_entry(parent_.get(), path_.filename().native(), fd_.get());
}

std::expected<UniqueFd, std::string> WorkFolder::open_own_file(const std::string& name) const {
  // O_NONBLOCK keeps a FIFO from stalling the open until a writer comes; the type check below then
  // refuses it.
  UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) return std::unexpected(std::string(kNotRegularFileText));
    return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::unexpected(std::string(kNotRegularFileText));
  return file;
}

}  // namespace velko
