#include "files/chat_log.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"

namespace velko {
namespace fs = std::filesystem;

std::optional<fs::path> chatlog_path(AppHandle& app) {
  const auto& paths = app.paths();
  if (paths.portable_dir) {
    const fs::path candidate = *paths.portable_dir / kChatLogName;
    if (UniqueFd(::open(candidate.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)).valid()) return candidate;
  }
  if (!paths.local_data_dir) return std::nullopt;
  std::error_code error;
  fs::create_directories(*paths.local_data_dir, error);
  if (error) return std::nullopt;
  return *paths.local_data_dir / kChatLogName;
}

std::optional<std::string> chatlog_read(AppHandle& app) {
  auto path = chatlog_path(app);
  if (!path) return std::nullopt;
  auto text = read_file_bytes(*path);
  if (!text || !is_valid_utf8(*text) || trim_white_space(*text).empty()) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> chatlog_write(AppHandle& app, std::string_view text) {
  auto path = chatlog_path(app);
  if (!path) return std::unexpected(std::string("no hay dónde guardar el chat"));
  fs::path temporary = *path;
  temporary.replace_extension("json.tmp");

  // Flushed to disk before the rename, so a crash leaves either the old log or the new one.
  // Readable by the user alone: it is their conversation.
  return replace_file_atomically(*path, text, temporary, 0600);
}

}  // namespace velko
