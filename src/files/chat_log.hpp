#pragma once
// The chat log: the interface's conversation history, kept by the core as
// one opaque text in "historial-chat.json".

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace velko {

inline constexpr std::string_view kChatLogName = "historial-chat.json";
// A log past this size is not read (it is answered as none) rather than
// held whole.
inline constexpr std::size_t kMaxChatLogBytes = std::size_t{64} * 1024 * 1024;

// In the portable install's folder when there is one and a file can be
// opened there for appending (which leaves an empty log when there was none),
// else in the local data folder, created when missing. None when neither
// works.
std::optional<std::filesystem::path> chatlog_path(AppHandle& app);

// The whole log, or none when it is missing, unreadable, no regular file,
// too large, not UTF-8, empty or only white space.
std::optional<std::string> chatlog_read(AppHandle& app);

// Writes the text (mode 0600) to a temporary file of its own beside the log
// ("historial-chat.json.XXXXXX.tmp"), flushes it to disk, renames it over
// the log and flushes the folder; leftovers of killed writers are removed
// first.
std::expected<void, std::string> chatlog_write(AppHandle& app, std::string_view text);

}  // namespace velko
