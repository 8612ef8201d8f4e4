/*
 * Keeps one owner-only temporary folder per process and hands files in it back as base64 text. The
 * path lives in a PrivateTempFolder held in the app's states, where a mutex covers both preparing
 * the folder and asking for it. Preparing must come first: until then there is no current folder,
 * and read_base64 refuses what it is given.
 */
#include "files/private_temp.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/user_paths.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefusal = "Ese archivo no se puede leer así";

// Ours and closed to everyone else, and a real folder rather than a link.
bool is_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  // The mask covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
  // fails.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::expected<fs::path, std::string> PrivateTempFolder::prepare(const fs::path& temp_dir) {
  std::lock_guard lock(mutex_);
  std::error_code error;
  if (folder_ && folder_->parent_path() == temp_dir && is_private_folder(*folder_)) {
    // Ours alone, so whatever is inside is an earlier task's parts; links
    // among them are removed, not followed.
    for (fs::directory_iterator entry(*folder_, error), end; !error && entry != end; entry.increment(error)) {
      fs::remove_all(entry->path(), error);
      // Leaving here keeps the error for the check below; going on to increment would overwrite it
      // with its own result.
      if (error) break;
    }
    if (error) return std::unexpected(os_error_text(error));
    return *folder_;
  }
  fs::create_directories(temp_dir, error);
  if (error) return std::unexpected(os_error_text(error));
  // mkdtemp rewrites the six X at the end in place, so name must be a writable string and then
  // holds the real path.
  std::string name = (temp_dir / fmt::format("{}-XXXXXX", kPrivateTempMarker)).string();
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(os_error_text(errno));
  folder_ = fs::path(name);
  return *folder_;
}

std::optional<fs::path> PrivateTempFolder::current() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::optional<fs::path> private_temp_folder(AppHandle& app) {
  auto state = app.states().get<PrivateTempFolder>();
  if (!state) return std::nullopt;
  return state->current();
}

std::expected<fs::path, std::string> prepare_private_temp_folder(AppHandle& app) {
  auto state = app.states().get<PrivateTempFolder>();
  if (!state) return std::unexpected(std::string("no hay carpeta temporal para el audio"));
  return state->prepare(app.paths().temp_dir);
}

std::expected<std::string, std::string> read_base64(AppHandle& app, std::string_view text) {
  const fs::path given(text);
  const auto& paths = app.paths();
  if (!path_starts_with(given, paths.temp_dir) || has_parent_component(given) ||
      text.find(kPrivateTempMarker) == std::string_view::npos) {
    return std::unexpected(std::string(kRefusal));
  }
  std::error_code error;
  const fs::path canonical = fs::canonical(given, error);
  if (error) return std::unexpected(os_error_text(error));
  const auto folder = private_temp_folder(app);
  if (!folder) return std::unexpected(std::string(kRefusal));
  const fs::path canonical_folder = fs::canonical(*folder, error);
  // Both sides are canonical, so a link inside the folder that leads to a file elsewhere fails
  // here. The privacy check takes the path as stored, because lstat must see the folder's own name
  // to notice a link there.
  if (error || !is_private_folder(*folder) || !path_starts_with(canonical, canonical_folder)) {
    return std::unexpected(std::string(kRefusal));
  }
  auto bytes = read_file_bytes(canonical);
  if (!bytes) return std::unexpected(bytes.error());
  return base64_encode(*bytes);
}

}  // namespace velko
