// Binary Excel workbooks (BIFF8, and BIFF5 as written by Excel 95) inside a
// compound file.

#include <unicode/ucnv.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/biff_decryption.hpp"
#include "documents/sheets/biff_values.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/number_formats.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/readers.hpp"

namespace velko {
namespace {

// Turns the workbook stream of a compound file into cell ranges, one sheet per request. Opening
// finds the stream and walks its globals once, filling tables for the code page, date system,
// number formats, XF entries, shared strings and sheet positions. A range request then jumps to a
// stored position and walks that sheet's records against those tables, which must be filled first
// because cells refer to them by index. Records are views into the stream's bytes, so these must
// stay in place during a walk. Strings that run over several records are read through a separate
// segmented reader.
constexpr auto u16 = le16;
constexpr auto u32 = le32;
// Gives 0.0 when fewer than eight bytes remain at `at`, so a short record yields a zero and not a
// read past the view. The copy through memcpy needs no alignment and takes the bytes in host
// order, which matches the file on a little-endian machine.
double f64(std::string_view s, std::size_t at) {
  double value = 0.0;
  if (at + 8 > s.size()) return value;
  std::memcpy(&value, s.data() + at, 8);
  return value;
}

// UTF-16LE code units to UTF-8; lone surrogates become U+FFFD.
void append_utf16(std::string& out, std::string_view bytes) {
  // The bound needs a full pair of bytes, so an odd byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = u16(bytes, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = u16(bytes, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `i`
        // then passes over the low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // `i` does not move here, so the unit after a lone high surrogate is decoded on its own in
        // the next turn.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
}

// ---------------------------------------------------------------------------
// BIFF records

struct Record {
  std::uint16_t type = 0;
  std::string_view data;
  std::size_t offset = 0;  // of the record header in the stream
};

// Cuts the stream into records: a 2-byte type, a 2-byte length, then the data. It holds just a
// view and a position, so a copy is cheap and shares the same bytes.
class RecordStream {
 public:
  RecordStream(std::string_view stream, std::size_t at) : stream_(stream), at_(at) {}
  std::optional<Record> next() {
    if (at_ + 4 > stream_.size()) return std::nullopt;
    Record r;
    r.offset = at_;
    r.type = u16(stream_, at_);
    const std::size_t length = u16(stream_, at_ + 2);
    at_ += 4;
    // A length that runs past the stream is cut to the bytes present, so the last record can be
    // short. `at_` still moves by the declared length, which makes the next call find no header
    // and end the walk.
    r.data = stream_.substr(at_, std::min(length, stream_.size() - at_));
    at_ += length;
    return r;
  }
  // Reads from a copy, so the position stays put. Callers use this to collect CONTINUE records and
  // leave the first record of another type for their main loop.
  std::optional<Record> peek() const {
    RecordStream copy = *this;
    return copy.next();
  }

 private:
  std::string_view stream_;
  std::size_t at_;
};

constexpr std::uint16_t rec_bof = 0x0809;
constexpr std::uint16_t rec_eof = 0x000A;
constexpr std::uint16_t rec_continue = 0x003C;

// Reads BIFF8 strings that may run on into CONTINUE records, where each
// continuation of the characters starts with a fresh flags byte.
class SegmentedReader {
 public:
  explicit SegmentedReader(std::vector<std::string_view> segments) : segments_(std::move(segments)) {}

  // Becomes true once `segment_` has moved past the last segment. A reader standing at the end of
  // its last segment still answers false until skip_finished() runs, so callers must also handle a
  // failed read.
  bool at_end() const { return segment_ >= segments_.size(); }

  // Crosses into the next segment without expecting a flags byte, so counts and sizes may be split
  // between two records.
  std::optional<std::uint8_t> byte() {
    skip_finished();
    if (at_end()) return std::nullopt;
    return static_cast<std::uint8_t>(segments_[segment_][at_++]);
  }
  std::optional<std::uint16_t> word() {
    auto a = byte();
    auto b = byte();
    if (!a || !b) return std::nullopt;
    return static_cast<std::uint16_t>(*a | (*b << 8));
  }
  std::optional<std::uint32_t> dword() {
    auto a = word();
    auto b = word();
    if (!a || !b) return std::nullopt;
    return static_cast<std::uint32_t>(*a) | (static_cast<std::uint32_t>(*b) << 16);
  }
  // Passes segment boundaries as plain bytes, because formatting runs and extra data carry no
  // flags byte when they continue. A count larger than what is left simply ends at the last
  // segment.
  void skip(std::size_t count) {
    while (count > 0 && !at_end()) {
      skip_finished();
      if (at_end()) return;
      const std::size_t step = std::min(count, segments_[segment_].size() - at_);
      at_ += step;
      count -= step;
    }
  }

  // An XLUnicodeString body after its character count.
  std::optional<std::string> unicode_string(std::size_t chars) {
    // Bit 0x08 announces a 16-bit count of formatting runs, 0x04 a 32-bit size of extra data and
    // 0x01 two-byte characters. Both sizes stand before the characters, while the data they
    // measure comes after them.
    auto flags = byte();
    if (!flags) return std::nullopt;
    std::size_t runs = 0, ext = 0;
    if (*flags & 0x08) {
      auto r = word();
      if (!r) return std::nullopt;
      runs = *r;
    }
    if (*flags & 0x04) {
      auto e = dword();
      if (!e) return std::nullopt;
      ext = *e;
    }
    bool wide = (*flags & 0x01) != 0;
    std::string out;
    while (chars > 0) {
      // Must run before each piece: the characters may go on in a new segment, whose own flags can
      // switch between one and two bytes per character.
      skip_finished_with_flags(wide);
      if (at_end()) return std::nullopt;
      const std::string_view segment = segments_[segment_];
      const std::size_t unit = wide ? 2 : 1;
      const std::size_t available = (segment.size() - at_) / unit;
      // A wide segment with a single byte left holds no whole unit. Moving to its end lets the
      // next turn go on to the following segment; without this the loop would never advance.
      if (available == 0) {
        at_ = segment.size();
        continue;
      }
      const std::size_t take = std::min(chars, available);
      const std::string_view piece = segment.substr(at_, take * unit);
      if (wide) {
        append_utf16(out, piece);
      } else {
        // Narrow characters are code points U+0000 to U+00FF with the high byte left out, so the
        // code page plays no part here.
        for (const char c : piece) append_utf8(out, static_cast<unsigned char>(c));
      }
      at_ += take * unit;
      chars -= take;
    }
    // Each run takes 4 bytes, so 2 runs and 10 extra bytes skip 18. In the shared string table the
    // next string starts right after them, and a wrong skip would garble every later one.
    skip(runs * 4 + ext);
    return out;
  }

 private:
  void skip_finished() {
    // A loop, not a single step, so that empty segments are passed over too.
    while (segment_ < segments_.size() && at_ >= segments_[segment_].size()) {
      ++segment_;
      at_ = 0;
    }
  }
  // Moving into a continuation in the middle of characters reads its flags.
  void skip_finished_with_flags(bool& wide) {
    if (segment_ < segments_.size() && at_ >= segments_[segment_].size()) {
      skip_finished();
      if (at_end()) return;
      // skip_finished() stops on a segment with at least one byte, so the flags byte is there to
      // read.
      wide = (static_cast<std::uint8_t>(segments_[segment_][at_]) & 0x01) != 0;
      ++at_;
    }
  }

  std::vector<std::string_view> segments_;
  std::size_t segment_ = 0;
  std::size_t at_ = 0;
};

// Converts through ICU and falls back to lossy_utf8 when the conversion fails. Pure ASCII returns
// early without opening a converter.
std::string decode_code_page(std::string_view bytes, std::uint16_t code_page) {
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(bytes);
  if (code_page == 65001) return lossy_utf8(bytes);
  // Example: 1251 becomes "windows-1251". The values 0, 1200 and 367 name no Windows byte
  // encoding, so they are read as windows-1252.
  const std::string name =
      code_page == 10000
          ? std::string("macintosh")
          : fmt::format("windows-{}", code_page == 0 || code_page == 1200 || code_page == 367 ? 1252 : code_page);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || converter == nullptr) {
    // ICU calls do nothing when the status they are given already holds a failure, so it must be
    // cleared before the second attempt.
    status = U_ZERO_ERROR;
    converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status) || converter == nullptr) return lossy_utf8(bytes);
  }
  // UTF-8 needs at most four bytes for a code point. This is scratch space, and just the part
  // written is copied to `result`.
  std::string out(bytes.size() * 4 + 4, '\0');
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  std::string result;
  if (!U_FAILURE(status) && utf8 != nullptr) {
    char* target = out.data();
    const char* source = bytes.data();
    // Without pivot buffers ICU uses one of its own, which requires the whole input in a single
    // call; the two `true` arguments reset the converters and flush them at the end.
    ucnv_convertEx(utf8, converter, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr,
                   nullptr, nullptr, nullptr, true, true, &status);
    if (!U_FAILURE(status)) result.assign(out.data(), static_cast<std::size_t>(target - out.data()));
  }
  if (utf8 != nullptr) ucnv_close(utf8);
  ucnv_close(converter);
  return U_FAILURE(status) ? lossy_utf8(bytes) : result;
}

struct SheetEntry {
  std::string name;
  // Offset from the start of the workbook stream to the sheet's own BOF record.
  std::uint32_t position = 0;
  // A chart sheet shows a chart and holds no cells: the cell records in its
  // substream are the chart's cached values.
  bool chart = false;
};

class XlsWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(std::string bytes) {
    // The constructor is private, so std::make_unique could not call it.
    auto book = std::unique_ptr<XlsWorkbook>(new XlsWorkbook());
    auto file = CompoundFile::open(bytes);
    if (!file) return std::unexpected(file.error());
    if (file->has_stream("EncryptedPackage")) return std::unexpected(std::string(kPasswordProtectedText));
    auto stream = file->stream("Workbook");
    if (!stream) return std::unexpected(stream.error());
    // A failed read and a missing stream are told apart: the first is returned as an error, and
    // just the second leads to the older stream name.
    if (!*stream) stream = file->stream("Book");
    if (!stream) return std::unexpected(stream.error());
    if (!*stream) return std::unexpected(std::string(kDamagedWorkbookText));
    // Must be in place before read_globals(), which walks and may decrypt these bytes.
    book->stream_ = std::move(**stream);
    if (auto parsed = book->read_globals(); !parsed) return std::unexpected(parsed.error());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }

  std::expected<SheetRange, RangeError> read_range(std::string_view sheet_name) override {
    for (const auto& s : sheets_) {
      // The first sheet with the name wins. A chart sheet gives an empty range and no error.
      if (s.name == sheet_name) return s.chart ? SheetRange{} : read_sheet(s.position);
    }
    return std::unexpected(RangeError{fmt::format("sheet {} not found", sheet_name)});
  }

 private:
  XlsWorkbook() = default;

  // Uses the code page known at the time of the call, so a BIFF5 string that comes before the code
  // page record is read as 1252.
  std::string text_bytes(std::string_view bytes) const { return decode_code_page(bytes, code_page_); }

  // A string with a 16-bit (BIFF8: XLUnicodeString) or 8-bit/16-bit length
  // (BIFF5: code-page bytes) at `at` of one record.
  std::string record_string(std::string_view data, std::size_t at, bool short_length) const {
    std::size_t count = short_length ? static_cast<unsigned char>(at < data.size() ? data[at] : 0) : u16(data, at);
    at += short_length ? 1 : 2;
    // substr throws when its start lies past the end, hence the clamp; a count that is too large
    // is cut by substr itself. Here `count` means bytes, while below it means characters.
    if (!biff8_) return text_bytes(data.substr(std::min(at, data.size()), count));
    SegmentedReader reader({data.substr(std::min(at, data.size()))});
    // The reader gets this one record, so a BIFF8 string that runs past its end comes back empty.
    return reader.unicode_string(count).value_or(std::string{});
  }

  std::expected<void, std::string> read_globals() {
    RecordStream records(stream_, 0);
    auto bof = records.next();
    // The two other BOF types are let through here so that they get the message about old versions
    // below, not the one about damage.
    if (!bof || (bof->type != rec_bof && bof->type != 0x0409 && bof->type != 0x0209)) {
      return std::unexpected(std::string(kDamagedWorkbookText));
    }
    const std::uint16_t version = u16(bof->data, 0);
    // From 0x0600 on the stream is read as BIFF8, and from 0x0500 up to that as BIFF5. The flag
    // decides how every later string is decoded.
    biff8_ = version >= 0x0600 && bof->type == rec_bof;
    if (bof->type != rec_bof || version < 0x0500) {
      return std::unexpected("es de una versión de Excel anterior a la 5, que no sé leer");
    }
    while (auto r = records.next()) {
      const auto data = r->data;
      switch (r->type) {
        case rec_eof:
          return {};
        case 0x002F: {  // FILEPASS: the records after it are encrypted
          if (!biff8_) return std::unexpected(std::string(kPasswordProtectedText));
          // In place: the records ahead are read from the same bytes.
          if (auto decrypted = decrypt_workbook_stream(stream_, r->offset); !decrypted) {
            return std::unexpected(std::move(decrypted.error()));
          }
          break;
        }
        case 0x0042:
          code_page_ = u16(data, 0);
          break;
        case 0x0022:
          date1904_ = u16(data, 0) == 1;
          break;
        case 0x041E: {  // FORMAT
          const std::uint16_t id = u16(data, 0);
          formats_[id] = biff8_ ? record_string(data, 2, false) : record_string(data, 2, true);
          break;
        }
        case 0x00E0:  // XF
          // Cells carry the position of their XF in this list, so each XF record has to add an
          // entry, in stream order. Just its number format id is kept.
          xf_formats_.push_back(u16(data, 2));
          break;
        case 0x0085: {  // BOUNDSHEET
          SheetEntry entry;
          entry.position = u32(data, 0);
          const unsigned char kind = data.size() > 5 ? static_cast<unsigned char>(data[5]) : 0;
          entry.name = record_string(data, 6, true);
          entry.chart = kind == 2;
          // Kind 6 is left out of the list altogether, while kind 2 stays in it, marked as a
          // chart. A record too short to hold the kind counts as 0.
          if (kind != 6) sheets_.push_back(std::move(entry));
          break;
        }
        case 0x00FC: {  // SST, with its continuations
          std::vector<std::string_view> segments{data};
          while (auto next = records.peek()) {
            if (next->type != rec_continue) break;
            segments.push_back(records.next()->data);
          }
          read_shared_strings(std::move(segments));
          break;
        }
        default:
          break;
      }
    }
    return {};
  }

  void read_shared_strings(std::vector<std::string_view> segments) {
    SegmentedReader reader(std::move(segments));
    // Passes over the total number of uses; the next value is the number of distinct strings.
    reader.skip(4);
    const auto unique = reader.dword();
    if (!unique) return;
    // The declared count is an upper limit, and the loop also ends when the data does.
    for (std::uint32_t i = 0; i < *unique && !reader.at_end(); ++i) {
      const auto chars = reader.word();
      if (!chars) return;
      auto text = reader.unicode_string(*chars);
      // Where the next string starts is unknown after a failed one, so reading stops. The strings
      // already added keep their indexes.
      if (!text) return;
      // Held once for every cell that shows it.
      if (!charge_read_budget(text->size() + TextPool::kEntryBytes)) return;
      shared_strings_->add(*text);
    }
  }

  // An empty result means a plain number. The cache is keyed by number format id, so XF entries
  // that share a format are classified once.
  std::optional<SerialStyle> date_style(std::uint16_t xf) {
    if (xf >= xf_formats_.size()) return std::nullopt;
    const std::uint16_t id = xf_formats_[xf];
    if (auto it = style_cache_.find(id); it != style_cache_.end()) return it->second;
    std::optional<SerialStyle> style;
    // A format defined in the file takes precedence over the built-in meaning of the same id.
    if (auto f = formats_.find(id); f != formats_.end()) {
      style = number_formats::classify_code(f->second);
    } else {
      style = number_formats::classify_builtin(id);
    }
    // The empty answer is stored as well, so formats that are not dates are not classified again.
    style_cache_[id] = style;
    return style;
  }

  CellData number_cell(double value, std::uint16_t xf) {
    if (auto style = date_style(xf)) return DateTimeSerial{value, date1904_, *style};
    return value;
  }

  std::expected<SheetRange, RangeError> read_sheet(std::uint32_t position) {
    if (position >= stream_.size()) return std::unexpected(RangeError{"sheet outside the stream"});
    RecordStream records(stream_, position);
    auto bof = records.next();
    if (!bof || bof->type != rec_bof) return std::unexpected(RangeError{"sheet without BOF"});
    RangeBuilder builder(shared_strings_);
    // Cell of the last formula whose result is text, kept until the STRING record that holds the
    // text arrives.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_string;
    int depth = 0;  // embedded substreams (charts) have their own BOF/EOF
    while (auto r = records.next()) {
      if (builder.over_budget()) break;
      const auto d = r->data;
      if (r->type == rec_bof) {
        ++depth;
        continue;
      }
      if (r->type == rec_eof) {
        // At depth 0 this is the sheet's own end. Inside a chart, depth 1 drops to 0 and the walk
        // goes on with the sheet's cells.
        if (depth-- == 0) break;
        continue;
      }
      if (depth > 0) continue;
      switch (r->type) {
        case 0x0203:  // NUMBER
          // Cell records share one layout: row at 0, column at 2, XF index at 4 and the content
          // from 6.
          builder.add(u16(d, 0), u16(d, 2), number_cell(f64(d, 6), u16(d, 4)));
          break;
        case 0x027E:  // RK
          builder.add(u16(d, 0), u16(d, 2), number_cell(rk_value(u32(d, 6)), u16(d, 4)));
          break;
        case 0x00BD: {  // MULRK
          const std::uint16_t row = u16(d, 0);
          const std::uint16_t first = u16(d, 2);
          // Four bytes of row and first column, then 6-byte pairs of XF index and RK value, then
          // two bytes for the last column. A record of 24 bytes has (24 - 6) / 6 = 3 cells, at
          // offsets 4, 10 and 16.
          const std::size_t count = d.size() >= 6 ? (d.size() - 6) / 6 : 0;
          for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = 4 + i * 6;
            builder.add(row, first + i, number_cell(rk_value(u32(d, at + 2)), u16(d, at)));
          }
          break;
        }
        case 0x00FD: {  // LABELSST
          const std::uint32_t index = u32(d, 6);
          // A cell whose index lies past the pool is left out, which also covers a table whose
          // loading stopped early.
          if (index < shared_strings_->size()) {
            builder.add_shared(u16(d, 0), u16(d, 2), index);
          }
          break;
        }
        case 0x0204:  // LABEL
        case 0x00D6:  // RSTRING
          builder.add_text(u16(d, 0), u16(d, 2), record_string(d, 6, false));
          break;
        case 0x0205: {  // BOOLERR
          if (d.size() < 8) break;
          const auto value = static_cast<std::uint8_t>(d[6]);
          // Byte 7 tells a boolean (0) from an error code, and byte 6 holds the value. An error
          // code that biff_error_kind does not know adds no cell.
          if (d[7] == 0) {
            builder.add(u16(d, 0), u16(d, 2), value != 0);
          } else if (auto kind = biff_error_kind(value)) {
            builder.add(u16(d, 0), u16(d, 2), *kind);
          }
          break;
        }
        case 0x0006: {  // FORMULA: its cached result
          if (d.size() < 14) break;
          const std::uint16_t row = u16(d, 0), col = u16(d, 2);
          // The result takes bytes 6 to 13. When its top two bytes are 0xFFFF it is no number, and
          // byte 6 gives the kind of result instead.
          if (u16(d, 12) != 0xFFFF) {
            builder.add(row, col, number_cell(f64(d, 6), u16(d, 4)));
            break;
          }
          const auto kind = static_cast<std::uint8_t>(d[6]);
          const auto value = static_cast<std::uint8_t>(d[8]);
          if (kind == 0) {
            pending_string = {row, col};
          } else if (kind == 1) {
            builder.add(row, col, value != 0);
          } else if (kind == 2) {
            if (auto error = biff_error_kind(value)) builder.add(row, col, *error);
          } else if (kind == 3) {
            // The result is an empty text, with no STRING record to wait for, so the cell is added
            // at once.
            builder.add(row, col, SharedText());
          }
          break;
        }
        case 0x0207: {  // STRING, the text result of the formula before it
          if (!pending_string) break;
          // Taken first: g++ cannot see that the optional stays engaged
          // across the reads below.
          const auto [string_row, string_col] = *pending_string;
          std::string text;
          if (biff8_) {
            // Starts after the 2-byte count, so the first segment begins with the flags byte
            // unicode_string() expects.
            std::vector<std::string_view> segments{d.substr(std::min<std::size_t>(2, d.size()))};
            while (auto next = records.peek()) {
              if (next->type != rec_continue) break;
              segments.push_back(records.next()->data);
            }
            SegmentedReader reader(std::move(segments));
            text = reader.unicode_string(u16(d, 0)).value_or(std::string{});
          } else {
            text = text_bytes(d.substr(std::min<std::size_t>(2, d.size()), u16(d, 0)));
          }
          builder.add_text(string_row, string_col, std::move(text));
          // Cleared so that a further STRING record without its own formula cannot write to this
          // cell again.
          pending_string.reset();
          break;
        }
        default:
          break;
      }
    }
    return std::move(builder).finish();
  }

  std::string stream_;
  bool biff8_ = true;
  bool date1904_ = false;
  std::uint16_t code_page_ = 1252;
  std::map<std::uint16_t, std::string> formats_;
  std::vector<std::uint16_t> xf_formats_;
  std::unordered_map<std::uint16_t, std::optional<SerialStyle>> style_cache_;
  std::shared_ptr<TextPool> shared_strings_ = std::make_shared<TextPool>();
  std::vector<SheetEntry> sheets_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(std::string bytes) {
  return XlsWorkbook::open(std::move(bytes));
}

}  // namespace velko
