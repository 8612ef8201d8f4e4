#include "files/private_temp.hpp"

#include <cerrno>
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
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

fs::path private_temp_folder(const AppPaths& paths) {
  return paths.temp_dir / fmt::format("{}-{}", kPrivateTempMarker, ::getpid());
}

std::expected<fs::path, std::string> prepare_private_temp_folder(const AppPaths& paths) {
  const fs::path folder = private_temp_folder(paths);
  std::error_code error;
  fs::remove_all(folder, error);  // usually missing; a leftover link is removed, not followed
  fs::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return folder;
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
  const fs::path folder = private_temp_folder(paths);
  const fs::path canonical_folder = fs::canonical(folder, error);
  if (error || !is_private_folder(folder) || !path_starts_with(canonical, canonical_folder)) {
    return std::unexpected(std::string(kRefusal));
  }
  auto bytes = read_file_bytes(canonical);
  if (!bytes) return std::unexpected(bytes.error());
  return base64_encode(*bytes);
}

}  // namespace velko
