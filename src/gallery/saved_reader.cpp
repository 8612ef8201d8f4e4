/*
 * Reads stored gallery files, either whole or just their summary. The text is parsed as a stream
 * of events: a handler sorts the members of the outer object, builds the item only when asked to,
 * and collects the summary members in a list that is checked once the object closes. Parser and
 * handler share a cursor, which tells how far the text has been read and whether string content
 * may be skipped. Listing a folder uses the summary path for one file after another and passes
 * over those that fail.
 */
#include "gallery/saved_reader.hpp"

#include <array>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/json_sax.hpp"

namespace velko {
namespace {

// The order must match the enumerators of SummaryField, because positions are cast to that type
// and back. It also decides which missing field is reported first.
constexpr std::array<std::string_view, 5> kFieldNames{"id", "title", "kind", "createdAt", "thumbnail"};

std::string_view field_name(SummaryField field) { return kFieldNames[static_cast<std::size_t>(field)]; }

// The SAX handler of one stored file. The file's object is depth 1; each of
// its members is read as it comes: "item" is checked for repeats at once and
// built only when kept, the summary members are kept in file order for
// `visit_saved_summary`, other members are read and dropped. A listing lets
// the reader pass over the plain content of the members' strings (the
// images, most of every file) and takes the strings it keeps from the text.
class SavedFileHandler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Keeps a view of the text and a reference to the cursor, so both must outlive the handler.
  SavedFileHandler(std::string_view text, JsonSaxCursor& cursor, bool keep_item)
      : text_(text), cursor_(cursor), keep_item_(keep_item) {}

  bool null() {
    return other(Record(nullptr), [](auto& b) { return b.null(); });
  }
  bool boolean(bool value) {
    return other(Record(value), [&](auto& b) { return b.boolean(value); });
  }
  bool number_integer(number_integer_t value) {
    // The reader meets "-0" here; as a number it reads as a float.
    if (value == 0) return other(Record(-0.0), [&](auto& b) { return b.number_integer(value); });
    return other(Record(value), [&](auto& b) { return b.number_integer(value); });
  }
  bool number_float(number_float_t value, const string_t& text) {
    return other(Record(value), [&](auto& b) { return b.number_float(value, text); });
  }
  // Does not go through other(), since createdAt needs the number itself and not only a
  // description of it.
  bool number_unsigned(number_unsigned_t value) {
    if (depth_ == 0) return fail_top(describe_json_type(Record(value)));
    if (depth_ == 1 && slot_ == Slot::field) {
      members_.push_back(SummaryMember{field_, SummaryMember::Type::unsigned_integer, {}, value});
    } else if (building()) {
      builder_.number_unsigned(value);
    }
    member_done();
    return true;
  }
  bool string(string_t& value) {
    if (depth_ == 0) return fail_top(describe_json_type(Record(value)));
    if (depth_ == 1 && slot_ == Slot::field) {
      members_.push_back(SummaryMember{field_, SummaryMember::Type::string, exact_string(cursor_, value), 0});
    } else if (building()) {
      builder_.string(value);
    }
    member_done();
    return true;
  }
  bool binary(binary_t&) { return true; }  // JSON text has none

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(true); }
  bool end_array() { return close(false); }

  // Below depth 1 a key matters only to an item being built. At depth 1 it decides what happens to
  // the value that follows.
  bool key(string_t& key) {
    if (depth_ > 1) return building() ? builder_.key(key) : true;
    if (key == "item") {
      // A repeated summary key is not caught here but in visit_saved_summary(), after the whole
      // object has been read.
      if (item_seen_) return fail("duplicate field `item`");
      item_seen_ = true;
      slot_ = Slot::item;
    } else if (auto field = saved_summary_field(key)) {
      slot_ = Slot::field;
      field_ = *field;
    } else {
      slot_ = Slot::ignored;
    }
    // Holds for the value that follows, until member_done() clears it. When the item is kept,
    // strings are always read in full.
    cursor_.skip_string_content = !keep_item_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A message that fail() has already written is more exact and is not replaced.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  // Moves the results out, so it is called once and only after a successful read. In a listing the
  // item is a null value.
  SavedFile take() { return SavedFile{std::move(summary_), keep_item_ ? builder_.take() : Json()}; }

 private:
  enum class Slot { none, item, field, ignored };  // what the member being read is

  bool building() const { return keep_item_ && slot_ == Slot::item && depth_ >= 1; }

  // After a value at depth 1 the next string is a key, which is always read.
  void member_done() {
    // Strings nested deeper still belong to the same member, so skipping stays on until depth 1 is
    // reached again.
    if (depth_ == 1) cursor_.skip_string_content = false;
  }

  template <class Feed>
  bool other(const Record& value, Feed feed) {
    if (depth_ == 0) return fail_top(describe_json_type(value));
    if (depth_ == 1 && slot_ == Slot::field) {
      // -5 counts as a negative integer. -0 was turned into a float before and 1.5 is one, so both
      // fall under `other`.
      const bool negative = value.is_number_integer() && !value.is_number_unsigned();
      members_.push_back(SummaryMember{field_,
                                       negative ? SummaryMember::Type::negative_integer : SummaryMember::Type::other,
                                       describe_json_type(value), 0});
    } else if (building()) {
      if (!feed(builder_)) return false;
    }
    member_done();
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0 && !object) return fail_top("sequence");
    // The depth is raised before it is compared: level 128 is still accepted and level 129 fails.
    if (++depth_ > kSavedFileDepthLimit) return fail("recursion limit exceeded");
    if (depth_ == 2 && slot_ == Slot::field) {
      // A structure under a summary key leaves one entry with its type and its content is dropped.
      // The type error follows when the members are checked.
      members_.push_back(SummaryMember{field_, SummaryMember::Type::other, object ? "map" : "sequence", 0});
    }
    if (depth_ >= 2 && building()) return object ? builder_.start_object() : builder_.start_array();
    return true;
  }

  bool close(bool object) {
    // The builder hears of the end before the depth goes down, while the structure still counts as
    // part of the item.
    if (depth_ >= 2 && building()) {
      if (!(object ? builder_.end_object() : builder_.end_array())) return false;
    }
    if (--depth_ > 0) {
      member_done();
      return true;
    }
    // The file's object has ended: "item" is looked at before any summary key.
    if (!item_seen_) return fail("missing field `item`");
    auto summary = visit_saved_summary(members_);
    if (!summary) return fail(summary.error());
    summary_ = std::move(*summary);
    return true;
  }

  bool fail(std::string_view message) {
    // The position given is how far the parser has read, not where the member began.
    const auto consumed = static_cast<std::size_t>(cursor_.reached - text_.data());
    error_ = fmt::format("{} at {}", message, json_position(text_, consumed));
    return false;
  }
  bool fail_top(std::string_view found) {
    return fail(fmt::format("invalid type: {}, expected struct SavedFile", found));
  }

  std::string_view text_;
  JsonSaxCursor& cursor_;
  bool keep_item_;
  std::size_t depth_ = 0;
  Slot slot_ = Slot::none;
  SummaryField field_ = SummaryField::id;
  bool item_seen_ = false;
  std::vector<SummaryMember> members_;
  JsonValueBuilder<Json> builder_;
  SavedSummary summary_;
  std::string error_;
};

// Parses one value and then checks that only white space follows it. The handler's own message is
// preferred when the parse stops.
std::expected<SavedFile, std::string> read_saved(std::string_view bytes, bool keep_item) {
  // The reader would skip a byte-order mark; the format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  JsonSaxCursor cursor;
  SavedFileHandler handler(bytes, cursor, keep_item);
  if (!sax_read_value(bytes, handler, cursor)) {
    if (handler.error().empty()) return std::unexpected(std::string("invalid JSON"));
    return std::unexpected(handler.error());
  }
  const char* end = bytes.data() + bytes.size();
  const char* rest = cursor.reached;
  while (rest != end && (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r')) ++rest;
  if (rest != end) {
    // The offending byte is counted in: one at offset 40 passes 41.
    const auto consumed = static_cast<std::size_t>(rest - bytes.data()) + 1;
    return std::unexpected(fmt::format("trailing characters at {}", json_position(bytes, consumed)));
  }
  return handler.take();
}

}  // namespace

// A key that matches no name gives nothing, and the handler then ignores that member.
std::optional<SummaryField> saved_summary_field(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (key == kFieldNames[i]) return static_cast<SummaryField>(i);
  }
  return std::nullopt;
}

// Members are checked in file order and the first fault ends the check; missing fields are looked
// for only after that. The texts are moved out of the members, so the list is used up.
std::expected<SavedSummary, std::string> visit_saved_summary(std::span<SummaryMember> members) {
  std::array<bool, kFieldNames.size()> seen{};
  SavedSummary summary;
  for (SummaryMember& member : members) {
    const std::string_view name = field_name(member.field);
    bool& already = seen[static_cast<std::size_t>(member.field)];
    // Comes before the type check, so a second `id` holding a number is reported as a duplicate,
    // not as a wrong type.
    if (already) return std::unexpected(fmt::format("duplicate field `{}`", name));
    already = true;
    using Type = SummaryMember::Type;
    if (member.field == SummaryField::created_at) {
      switch (member.type) {
        case Type::unsigned_integer:
          summary.created_at = member.number;
          // Goes on to the next member, past the string handling below, which createdAt must not
          // reach.
          continue;
        case Type::negative_integer:
          return std::unexpected(fmt::format("invalid value: {}, expected u64", member.text));
        case Type::string:
          return std::unexpected(
              fmt::format("invalid type: {}, expected u64", describe_json_type(Record(member.text))));
        case Type::other:
          return std::unexpected(fmt::format("invalid type: {}, expected u64", member.text));
      }
    }
    if (member.type != Type::string) {
      // An unsigned number was stored without a text, so its description is made here; the other
      // types bring theirs along.
      const std::string found =
          member.type == Type::unsigned_integer ? describe_json_type(Record(member.number)) : member.text;
      return std::unexpected(fmt::format("invalid type: {}, expected a string", found));
    }
    std::string* text = &member.text;
    switch (member.field) {
      case SummaryField::id:
        summary.id = std::move(*text);
        break;
      case SummaryField::title:
        summary.title = std::move(*text);
        break;
      case SummaryField::kind:
        summary.kind = std::move(*text);
        break;
      // Only the thumbnail is left here, as createdAt was dealt with above.
      default:
        summary.thumbnail = std::move(*text);
        break;
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // A file with nothing but an item is reported as missing `id`, the first name in the table.
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", kFieldNames[i]));
  }
  return summary;
}

std::expected<SavedFile, std::string> read_saved_entry(std::string_view bytes) { return read_saved(bytes, true); }

std::expected<SavedSummary, std::string> read_saved_summary(std::string_view bytes) {
  auto file = read_saved(bytes, false);
  if (!file) return std::unexpected(file.error());
  return std::move(file->summary);
}

// Goes on from where the listing's reader stands and returns the next file that reads as a stored
// item. Folders, unreadable files and foreign content are passed over, so an empty result means
// the entries have run out.
std::optional<SavedSummary> next_saved_summary(SavedListing& listing) {
  while (auto entry = listing.reader().next()) {
    if (entry->kind == EntryKind::folder) continue;
    auto bytes = read_regular_file(listing.folder() / entry->name);
    if (!bytes) continue;
    auto summary = read_saved_summary(*bytes);
    if (summary) return std::move(*summary);
  }
  return std::nullopt;
}

std::vector<SavedSummary> collect_saved_entries(SavedListing& listing) {
  std::vector<SavedSummary> out;
  while (auto summary = next_saved_summary(listing)) out.push_back(std::move(*summary));
  return out;
}

}  // namespace velko
