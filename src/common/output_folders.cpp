/*
 * Opens the folders that outputs are made in, through the opener installed for the current thread.
 * Constructing a ScopedOutputFolders installs it and destroying it restores the one before, so
 * nested scopes must end in reverse order, on the thread that began them. make_output_folder_at
 * records each folder it makes with the current scope, and open looks there before asking the
 * opener.
 */
#include "common/output_folders.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/os_error.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

thread_local ScopedOutputFolders* current_output_folders = nullptr;

}  // namespace

ScopedOutputFolders::ScopedOutputFolders(OutputFolderOpener opener)
    : opener_(std::move(opener)), previous_(std::exchange(current_output_folders, this)) {}

ScopedOutputFolders::~ScopedOutputFolders() { current_output_folders = previous_; }

std::expected<UniqueFd, std::string> ScopedOutputFolders::open(const fs::path& folder, std::string_view name) {
  for (const auto& [path, fd] : made_) {
    if (path == folder) {
      // The caller gets a duplicate it owns, so closing it leaves the remembered descriptor open
      // for later calls.
      UniqueFd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
      if (!copy.valid()) return std::unexpected(os_error_text(errno));
      return copy;
    }
  }
  return opener_(folder, name);
}

void ScopedOutputFolders::remember(fs::path folder, UniqueFd fd) {
  made_.emplace_back(std::move(folder), std::move(fd));
}

std::optional<std::expected<UniqueFd, std::string>> checked_output_folder(const fs::path& folder,
                                                                          std::string_view name) {
  // No value means that no opener is installed, which differs from a value holding the opener's
  // error.
  if (current_output_folders == nullptr) return std::nullopt;
  return current_output_folders->open(folder, name);
}

std::expected<UniqueFd, int> make_output_folder_at(int folder_fd, const fs::path& folder, const std::string& name) {
  if (::mkdirat(folder_fd, name.c_str(), 0777) != 0) return std::unexpected(errno);
  // O_NOFOLLOW makes this fail if the new folder was replaced by a link after mkdirat.
  UniqueFd made(::openat(folder_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return std::unexpected(errno);
  if (current_output_folders != nullptr) {
    // If duplicating fails, the folder is still returned but not remembered, and a later open goes
    // to the opener.
    UniqueFd kept(::fcntl(made.get(), F_DUPFD_CLOEXEC, 0));
    if (kept.valid()) current_output_folders->remember(folder / name, std::move(kept));
  }
  return made;
}

}  // namespace velko
