#pragma once
// A short listing of a .zip or .7z archive: how many entries it holds and
// the names and sizes of the first ones. Reads only the entry tables.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velko {

inline constexpr std::size_t kMaxListedArchiveEntries = 300;

// The error is the reader's or the system's text, or the Spanish
// unsupported-extension sentence.
std::expected<std::string, std::string> list_archive_entries(const std::filesystem::path& path);
// The same over the file already open for reading.
std::expected<std::string, std::string> list_archive_entries(int fd, const std::filesystem::path& path);

// "{count} elementos:\n" and one "{name} ({size / 1024} KB)" line per entry,
// each name as `shown_name` writes it.
std::string format_archive_entries(std::size_t count,
                                   const std::vector<std::pair<std::string, std::uint64_t>>& entries);

}  // namespace velko
