#pragma once
// Whole-file reads and writes with the system's error texts.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velko {

// Reads at most `limit` bytes (the whole file by default).
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::size_t limit = static_cast<std::size_t>(-1));

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames
// it over `path`, so a crash or a full disk never leaves a truncated file.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velko
