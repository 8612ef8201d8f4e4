#pragma once
// The reading side of the stored items: one file's bytes to its summary (or
// whole item), and the walk over the gallery folder that lists every file
// that reads. The shape is checked (the six keys present once each, their
// JSON types), never the values: not the id's digits, the kind's word or
// the file's name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder_reader.hpp"
#include "gallery/saved_items.hpp"

namespace velko {

enum class SummaryField { id, title, kind, created_at, thumbnail };

// The field a member key names ("id", "title", "kind", "createdAt",
// "thumbnail", matched exactly); none for every other key, which is ignored.
std::optional<SummaryField> saved_summary_field(std::string_view key);

// One summary member as the reader met it: a string, a non-negative
// integer, or what stood there instead, described as the reader's errors
// name it ("integer `-1`", "floating point `1.5`", "map", ...).
struct SummaryMember {
  enum class Type { string, unsigned_integer, negative_integer, other };
  SummaryField field = SummaryField::id;
  Type type = Type::other;
  std::string text;  // the string, or the description of what stood there
  std::uint64_t number = 0;
};

// The summary from the members other than "item", in file order: the first
// member that repeats a field or has the wrong type fails, then the first
// missing field in the order id, title, kind, createdAt, thumbnail. The
// error text has no position; the reader adds it.
std::expected<SavedSummary, std::string> visit_saved_summary(std::span<SummaryMember> members);

// The complete content of one file, item kept (`open_saved`). The error is
// the reader's text with its line and column.
std::expected<SavedFile, std::string> read_saved_entry(std::string_view bytes);
// The same rules, the item checked but never built (listings).
std::expected<SavedSummary, std::string> read_saved_summary(std::string_view bytes);

// An opened listing of the gallery folder.
class SavedListing {
 public:
  explicit SavedListing(std::filesystem::path folder) : folder_(std::move(folder)), reader_(folder_) {}
  bool is_open() const { return reader_.is_open(); }
  int error() const { return reader_.error(); }
  const std::filesystem::path& folder() const { return folder_; }
  FolderReader& reader() { return reader_; }

 private:
  std::filesystem::path folder_;
  FolderReader reader_;
};

// The summary of the next entry that reads as a stored item, whatever its
// name; entries that cannot be read, are not regular files (a FIFO never
// holds the caller) or break the rules are passed over. None at the end.
std::optional<SavedSummary> next_saved_summary(SavedListing& listing);
// Every summary the listing yields, in its order; the listing ends closed.
std::vector<SavedSummary> collect_saved_entries(SavedListing& listing);

}  // namespace velko
