// Binary workbooks (xlsb): the package of Office Open XML holding parts of
// BIFF12 records.

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <unordered_map>

#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/biff_values.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/encrypted_package.hpp"
#include "documents/sheets/number_formats.hpp"
#include "documents/sheets/ooxml_parts.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/readers.hpp"

namespace velko {
namespace {

// Reads workbooks whose package parts are sequences of BIFF12 records with variable-length
// headers. The workbook part yields the date system and the sheet list; the first range request
// then loads shared strings and styles, and each request walks the records of one sheet part. A
// row record sets the row for the cells that follow it, so records must be handled in stream
// order. Cells point to strings and styles by index, which is why both tables are loaded before
// the first cell is read.
struct Record {
  std::uint32_t type = 0;
  std::string_view data;
};

// Walks a part's bytes without owning them, so the buffer must outlive the walker and its records.
// The end of the data and a damaged header both give an empty result, and callers treat them
// alike.
class Records {
 public:
  explicit Records(std::string_view bytes) : bytes_(bytes) {}
  // Type: 1 or 2 bytes, size: 1 to 4 bytes, 7 bits each.
  std::optional<Record> next() {
    Record r;
    std::uint32_t type = 0;
    for (int i = 0; i < 2; ++i) {
      if (at_ >= bytes_.size()) return std::nullopt;
      const auto b = static_cast<std::uint8_t>(bytes_[at_++]);
      // The low group comes first and a set high bit means another byte follows. Bytes 9C 01 give
      // 0x1C + (1 << 7) = 156, the sheet record.
      type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    std::uint32_t size = 0;
    // Four groups of 7 bits limit a size to 268435455.
    for (int i = 0; i < 4; ++i) {
      if (at_ >= bytes_.size()) return std::nullopt;
      const auto b = static_cast<std::uint8_t>(bytes_[at_++]);
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    // A record that claims more bytes than are left ends the walk and is not handed out in part.
    if (size > bytes_.size() - at_) return std::nullopt;
    r.type = type;
    r.data = bytes_.substr(at_, size);
    at_ += size;
    return r;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Reads past the end give 0, so a short record yields zeros in its missing fields.
std::uint16_t u16(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
// The halves are checked separately: with just two bytes left, the low half is real and the high
// half is 0.
std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}
double f64(std::string_view s, std::size_t at) {
  double v = 0.0;
  if (at + 8 <= s.size()) std::memcpy(&v, s.data() + at, 8);
  return v;
}

// XLWideString at `at`: a 32-bit count of UTF-16 units, then the units.
// `at` moves past it; a null string (count 0xFFFFFFFF) is empty.
std::string wide_string(std::string_view s, std::size_t& at) {
  const std::uint32_t count = u32(s, at);
  at += 4;
  std::string out;
  if (count == 0xFFFFFFFF) return out;
  // `at` may lie past the end after the count was read, and the unsigned subtraction would then
  // wrap to a huge number.
  const std::size_t available = at <= s.size() ? (s.size() - at) / 2 : 0;
  // Limits the loop to the units that are present, whatever the count claims.
  const std::size_t units = std::min<std::size_t>(count, available);
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = u16(s, at + i * 2);
    // A pair is joined when both halves lie within this string. Example: D840 DC0B gives 0x10000 +
    // (0x40 << 10) + 0x0B = 0x2000B.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = u16(s, at + (i + 1) * 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  at += units * 2;
  return out;
}

// Where the two strings of a sheet record (relationship id, then name)
// start: after the 4-byte state and the 4-byte tab id, as the format
// describes it; some writers (the file POI calls Simple.xlsb) put 4 more
// bytes before them. The offset taken is the one at which the two counted
// strings fill the record exactly.
std::size_t bundle_sheet_strings_offset(std::string_view data) {
  // Example: with the id "rId1" and the name "Sheet1" the strings take 4 + 8 and 4 + 12 bytes. A
  // 36-byte record fits from offset 8, since 8 + 12 + 16 = 36, and a 40-byte one from offset 12.
  for (const std::size_t offset : {std::size_t{8}, std::size_t{12}}) {
    std::size_t at = offset;
    bool fits = true;
    for (int i = 0; i < 2 && fits; ++i) {
      if (at + 4 > data.size()) {
        fits = false;
        break;
      }
      // Held in 64 bits so that doubling a large count cannot wrap round and seem to fit.
      const std::uint64_t units = u32(data, at);
      const std::uint64_t bytes = units == 0xFFFFFFFF ? 0 : units * 2;
      fits = bytes <= data.size() - at - 4;
      at += 4 + bytes;
    }
    if (fits && at == data.size()) return offset;
  }
  // Neither offset fits exactly, so the layout of the format is assumed; wide_string() then cuts
  // the strings to the bytes present.
  return 8;
}

constexpr std::uint32_t brt_row_header = 0;
// read_range() filters cells by the range from the first to the last of these, so the values must
// stay contiguous.
constexpr std::uint32_t brt_cell_rk = 2, brt_cell_error = 3, brt_cell_bool = 4, brt_cell_real = 5, brt_cell_string = 6,
                        brt_cell_shared = 7, brt_formula_string = 8, brt_formula_number = 9, brt_formula_bool = 10,
                        brt_formula_error = 11;
constexpr std::uint32_t brt_shared_item = 19, brt_format = 44, brt_xf = 47;
constexpr std::uint32_t brt_workbook_properties = 153, brt_bundle_sheet = 156;
constexpr std::uint32_t brt_begin_cell_xfs = 617, brt_end_cell_xfs = 618;

class XlsbWorkbook final : public PackageWorkbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(std::string bytes) {
    return open_as(std::unique_ptr<XlsbWorkbook>(new XlsbWorkbook()), std::move(bytes), "xl/workbook.bin");
  }

  std::expected<SheetRange, RangeError> read_range(std::string_view sheet_name) override {
    auto found = find_sheet(sheet_name);
    if (!found) return std::unexpected(found.error());
    const WorkbookSheet* sheet = *found;
    load_shared_parts();
    // Loading the strings may have used up the budget and left the pool incomplete, so the read
    // ends before cells refer to it.
    if (read_budget_exceeded()) return std::unexpected(budget_range_error());
    // The records below are views into this buffer, so it has to live until the loop is done.
    auto bytes = package_->read(sheet->part);
    if (!bytes) return std::unexpected(RangeError{bytes.error()});
    RangeBuilder builder(strings_);
    Records records(*bytes);
    std::uint64_t row = 0;
    while (auto r = records.next()) {
      const auto d = r->data;
      if (r->type == brt_row_header) {
        row = u32(d, 0);
        continue;
      }
      // Passes over everything that is not a cell, and cells too short for the column and style
      // that each of them starts with.
      if (r->type < brt_cell_rk || r->type > brt_formula_error || d.size() < 8) continue;
      const std::uint64_t column = u32(d, 0);
      // The style index takes the low 24 bits; the top byte holds other data. Example: 0x01000005
      // means style 5.
      const std::uint32_t style = u32(d, 4) & 0xFFFFFF;
      switch (r->type) {
        case brt_cell_rk:
          builder.add(row, column, number(rk_value(u32(d, 8)), style));
          break;
        case brt_cell_real:
        case brt_formula_number:
          builder.add(row, column, number(f64(d, 8), style));
          break;
        case brt_cell_error:
        case brt_formula_error:
          // The check above guarantees 8 bytes, and the value is the ninth.
          if (d.size() > 8) {
            if (auto kind = biff_error_kind(static_cast<std::uint8_t>(d[8]))) builder.add(row, column, *kind);
          }
          break;
        case brt_cell_bool:
        case brt_formula_bool:
          if (d.size() > 8) builder.add(row, column, d[8] != 0);
          break;
        case brt_cell_string:
        case brt_formula_string: {
          // The text starts after column and style. What follows it, such as the formula itself,
          // is not read.
          std::size_t at = 8;
          builder.add_text(row, column, wide_string(d, at));
          break;
        }
        case brt_cell_shared: {
          const std::uint32_t index = u32(d, 8);
          builder.add_shared(row, column, index);
          break;
        }
        default:
          break;
      }
      // Both limits are tested after each cell and end the read with an error, so a partial range
      // is never returned as if it were whole.
      if (builder.over_budget()) return std::unexpected(budget_range_error());
      if (builder.size() > max_range_cells) {
        return std::unexpected(RangeError{std::string(range_too_large_text), true});
      }
    }
    return std::move(builder).finish();
  }

 private:
  XlsbWorkbook() = default;

  // A style index outside the table, or a style that is no date, leaves a plain number.
  CellData number(double value, std::uint32_t style) const {
    if (style < styles_.size() && styles_[style]) {
      return DateTimeSerial{value, parts_.date1904, *styles_[style]};
    }
    return value;
  }

  void load_shared_parts() {
    if (shared_loaded_) return;
    shared_loaded_ = true;
    // A part that cannot be read is passed over, leaving its table empty, and the sheet is still
    // read.
    if (auto bytes = package_->read(parts_.shared_strings)) {
      Records records(*bytes);
      while (auto r = records.next()) {
        if (r->type != brt_shared_item) continue;
        std::size_t at = 1;  // flags byte, then the text
        std::string text = wide_string(r->data, at);
        // Held once for every cell that shows it.
        if (!charge_read_budget(text.size() + TextPool::kEntryBytes)) break;
        // Cells refer to strings by their order here, so every item has to be added, empty ones
        // included.
        strings_->add(text);
      }
    }
    if (auto bytes = package_->read(parts_.styles)) {
      // Each XF is classified as soon as it is met, so this relies on the format records coming
      // before the XF records in the part.
      std::unordered_map<std::uint32_t, std::string> custom;
      bool in_cell_xfs = false;
      Records records(*bytes);
      while (auto r = records.next()) {
        if (r->type == brt_format) {
          std::size_t at = 2;
          custom[u16(r->data, 0)] = wide_string(r->data, at);
        } else if (r->type == brt_begin_cell_xfs) {
          in_cell_xfs = true;
        } else if (r->type == brt_end_cell_xfs) {
          in_cell_xfs = false;
        } else if (r->type == brt_xf && in_cell_xfs) {
          // XF records also occur outside the cell section, and counting those would shift the
          // indexes that cells use. Within it each XF adds an entry, empty when the format is no
          // date.
          const std::uint32_t id = u16(r->data, 2);
          const auto found = custom.find(id);
          styles_.push_back(found != custom.end() ? number_formats::classify_code(found->second)
                                                  : number_formats::classify_builtin(id));
        }
      }
    }
  }

  bool shared_loaded_ = false;
  // Handed to the builder of each range, so all sheets share one pool of strings.
  std::shared_ptr<TextPool> strings_ = std::make_shared<TextPool>();
  std::vector<std::optional<SerialStyle>> styles_;
};

}  // namespace

std::expected<void, std::string> read_binary_workbook(std::string_view bytes, WorkbookParts& parts) {
  Records records(bytes);
  while (auto r = records.next()) {
    if (r->type == brt_workbook_properties) {
      // Bit 0 of the first field selects the 1904 date system; the other bits are ignored.
      parts.date1904 = (u32(r->data, 0) & 0x01) != 0;
    } else if (r->type == brt_bundle_sheet) {
      std::size_t at = bundle_sheet_strings_offset(r->data);
      WorkbookSheet sheet;
      // The order matters: the first call moves `at` past the id, to where the name starts.
      sheet.relationship_id = wide_string(r->data, at);
      sheet.name = wide_string(r->data, at);
      parts.sheets.push_back(std::move(sheet));
    }
  }
  // No failure is reported from here: a damaged record just ends the list, and the sheets found
  // before it are kept.
  return {};
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(std::string bytes) {
  // A password-protected package is a compound file around the encrypted ZIP.
  if (is_encrypted_office_package(bytes)) {
    auto package = decrypt_office_package(bytes);
    if (!package) return std::unexpected(std::move(package.error()));
    // From here on the decrypted package takes the same path as one that was never encrypted.
    bytes = std::move(*package);
  }
  return XlsbWorkbook::open(std::move(bytes));
}

}  // namespace velko
