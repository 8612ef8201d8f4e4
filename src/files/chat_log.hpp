#pragma once
// The chat log: the interface's conversation history, kept by the core as
// one opaque text in "historial-chat.json".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace velko {

inline constexpr std::string_view kChatLogName = "historial-chat.json";

// In the portable install's folder when there is one and a file can be
// opened there for appending (which leaves an empty log when there was none),
// else in the local data folder, created when missing. None when neither
// works.
std::optional<std::filesystem::path> chatlog_path(AppHandle& app);

// The whole log, or none when it is missing, unreadable, not UTF-8, empty or
// only white space.
std::optional<std::string> chatlog_read(AppHandle& app);

// Writes the text to "historial-chat.json.tmp" (mode 0600), flushes it to
// disk and renames it over the log.
std::expected<void, std::string> chatlog_write(AppHandle& app, std::string_view text);

}  // namespace velko
