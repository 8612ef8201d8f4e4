#pragma once
// Entries of a ZIP package (xlsx, xlsb, ods) through the shared ZIP reader.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/zip/zip_reader.hpp"

namespace velko {

// What a reader says of a package without a part it needs.
std::string missing_part_text(std::string_view name);

class Package {
 public:
  static std::expected<Package, std::string> open(std::string bytes);

  bool contains(std::string_view name) const;
  // Hands the entry's bytes to `sink` as they inflate; a sink answering
  // false stops.
  std::expected<void, std::string> stream(std::string_view name,
                                          const std::function<bool(std::string_view)>& sink) const;
  // The whole part; its size counts against the call's read budget.
  std::expected<std::string, std::string> read(std::string_view name) const;

 private:
  explicit Package(ZipArchive archive) : archive_(std::move(archive)) {}
  std::optional<std::size_t> find(std::string_view name) const;

  // Reading moves the reader's position, never what the package holds.
  mutable ZipArchive archive_;
};

}  // namespace velko
