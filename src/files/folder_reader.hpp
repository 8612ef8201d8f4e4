#pragma once
// A folder listing as the system gives it: names as bytes and each entry's
// own type (links not followed), without a metadata query per entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/file_io.hpp"

namespace velko {

enum class EntryKind { file, folder, link, other };

struct FolderEntry {
  std::string name;  // bytes as stored; not necessarily UTF-8
  EntryKind kind = EntryKind::other;
};

class FolderReader {
 public:
  explicit FolderReader(const std::filesystem::path& folder);
  // A folder already open (for reading, O_DIRECTORY); the reader owns it.
  explicit FolderReader(UniqueFd folder);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Whether the folder could be opened; `error()` holds the errno otherwise.
  bool is_open() const { return dir_ != nullptr; }
  int error() const { return error_; }

  // The next entry other than "." and "..", or none at the end. Entries
  // whose type cannot be read are passed over.
  std::optional<FolderEntry> next();

  // The size of an entry of this folder, links not followed; 0 when unknown.
  std::uint64_t size_of(const FolderEntry& entry) const;

 private:
  void* dir_ = nullptr;  // DIR*
  int error_ = 0;
};

}  // namespace velko
