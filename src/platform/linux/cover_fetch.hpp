#pragma once
// Cover pictures that MPRIS players name by address: a local file or an
// https download, both bounded in size.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velko {

// The bytes at a file:// address: a regular file of 1..max_bytes bytes (the
// size is checked before reading); none otherwise.
std::optional<std::vector<std::uint8_t>> read_file_cover(const std::string& url, std::uint64_t max_bytes);

// The bytes at an https:// address, following redirects to https only,
// within 3 s; none when the download fails, is empty, or grows past
// max_bytes (stopped as soon as it does). `ca_file` replaces the system's
// certificate authorities when not empty.
std::optional<std::vector<std::uint8_t>> fetch_https_cover(const std::string& url, std::uint64_t max_bytes,
                                                           const std::string& ca_file = {});

// A cover by address, whichever scheme it names; other schemes give none.
std::optional<std::vector<std::uint8_t>> fetch_cover(const std::string& url, std::uint64_t max_bytes);

}  // namespace velko
