#pragma once
// The built interface inside the executable: each file's bytes as one brotli
// stream, looked up by its path ("/index.html") when a page asks for it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velko {

struct AssetEntry {
  std::string_view path;    // with a leading "/"
  std::string_view brotli;  // compressed bytes
  std::size_t size = 0;     // decompressed size
};

struct Asset {
  std::string bytes;
  std::string content_type;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  std::size_t size() const { return entries_.size(); }
  std::span<const AssetEntry> entries() const { return entries_; }
  // The decompressed file, or nothing when the table has no such path or its
  // stream is damaged.
  std::optional<Asset> find(std::string_view path) const;

 private:
  std::span<const AssetEntry> entries_;  // sorted by path
};

// By the extension, lower-cased; unknown extensions are served as bytes.
std::string content_type_for(std::string_view path);

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size);
std::string brotli_compress(std::string_view bytes);

}  // namespace velko
