// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part, its
// relationships, shared strings, styles and each sheet part, streamed.

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/encrypted_package.hpp"
#include "documents/sheets/number_formats.hpp"
#include "documents/sheets/ooxml_parts.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/readers.hpp"
#include "documents/sheets/sheet_xml_scanner.hpp"
#include "documents/sheets/xml_stream.hpp"

namespace velko {
namespace {

// Reads Office Open XML workbooks by streaming their XML parts through event handlers. After an
// encrypted package has been unwrapped, the first range request loads shared strings and styles,
// and each request scans one sheet part. Its start, text and end events gather one cell at a time
// and pass it to a range builder when the cell closes. Cells refer to strings and styles by index,
// so those tables must be ready before the scan. Handlers raise a stop flag when the read budget
// or the cell limit is reached, which becomes an error for the caller.
std::optional<CellErrorKind> error_from_text(std::string_view text) {
  static const std::map<std::string_view, CellErrorKind> kinds = {
      {"#DIV/0!", CellErrorKind::Div0},  {"#N/A", CellErrorKind::NA},
      {"#NAME?", CellErrorKind::Name},   {"#NULL!", CellErrorKind::Null},
      {"#NUM!", CellErrorKind::Num},     {"#REF!", CellErrorKind::Ref},
      {"#VALUE!", CellErrorKind::Value}, {"#GETTING_DATA", CellErrorKind::GettingData}};
  // The match is exact, case included. For other text, SheetCells::value() falls back to the
  // #VALUE! kind.
  const auto it = kinds.find(text);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// "_xHHHH_" escapes of characters XML cannot hold.
std::string decode_escapes(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is seven characters, such as "_x000D_" for a carriage return; the bound makes sure
    // the closing underscore is there to test.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      unsigned value = 0;
      const auto [ptr, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
      // All four digits must be hexadecimal. In "_x00G1_" the parse stops at G, so the text is
      // kept as it stands.
      if (ec == std::errc{} && ptr == text.data() + i + 6) {
        append_utf8(out, value);
        // Together with the loop's own step this passes all seven characters.
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Drops a namespace prefix, so "x:r" and "r" both give "r".
std::string_view local_name(const char* name) {
  const std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Column letters of an "A1" reference and its row, both 0-based.
bool parse_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& column) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Tested before each multiplication, so a long run of letters is refused before the number can
    // overflow.
    if (c > (1u << 24)) return false;
    // Base 26 with digits from 1 to 26, either case. For "AB12", A gives 1 and B gives 1 * 26 + 2
    // = 28, so the result is column 27 and row 11.
    c = c * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    ++i;
  }
  std::uint64_t r = 0;
  const auto [ptr, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  // Refuses a reference without letters, without digits, with anything after the digits, or with
  // row 0. The outputs are untouched in that case, so the caller's defaults survive.
  if (c == 0 || ec != std::errc{} || ptr != ref.data() + ref.size() || r == 0) return false;
  row = r - 1;
  column = c - 1;
  return true;
}

// Reads the leading digits and ignores what follows them, so "12x" gives 12. Null, text without
// leading digits and a value too large for 64 bits give the fallback.
std::uint64_t parse_u64(const char* text, std::uint64_t fallback) {
  if (text == nullptr) return fallback;
  std::uint64_t v = 0;
  const std::string_view s(text);
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc{} ? v : fallback;
}

// Joins the `t` elements of one `si` into a single string, since rich text splits a string into
// several runs. Text inside `rPh` is a pronunciation guide and is left out.
class SharedStrings final : public XmlHandler {
 public:
  std::shared_ptr<TextPool> strings = std::make_shared<TextPool>();
  void start(std::string_view name, const char**) override {
    if (name == "si") {
      current_.clear();
      in_item_ = true;
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && in_item_ && phonetic_ == 0) {
      in_text_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      // Each string is held once, whatever number of cells shows it, and
      // counted once: its text as it came, and its place in the pool.
      if (!charge_read_budget(TextPool::kEntryBytes)) {
        stopped = true;
        return;
      }
      // An empty item is added as well, because cells refer to strings by their order and a gap
      // would shift all later indexes.
      strings->add(decode_escapes(std::move(current_)));
      current_.clear();
      in_item_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "t") {
      in_text_ = false;
    }
  }
  void text(std::string_view data) override {
    if (!in_text_) return;
    if (!charge_read_budget(data.size())) {
      stopped = true;
      return;
    }
    // The parser may deliver one text in several pieces, so it is appended and not assigned.
    current_.append(data);
  }

 private:
  std::string current_;
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_ = 0;
};

class Styles final : public XmlHandler {
 public:
  std::unordered_map<std::uint64_t, std::string> custom_formats;
  std::vector<std::uint64_t> xf_formats;
  void start(std::string_view name, const char** attributes) override {
    if (name == "numFmt") {
      const char* code = xml_attribute(attributes, "formatCode");
      custom_formats[parse_u64(xml_attribute(attributes, "numFmtId"), 0)] = code ? code : "";
    } else if (name == "cellXfs") {
      // `xf` elements also occur in the list of named cell styles. The style index of a cell
      // counts just those inside `cellXfs`, so the others must not be added.
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      xf_formats.push_back(parse_u64(xml_attribute(attributes, "numFmtId"), 0));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }
  void text(std::string_view) override {}

 private:
  bool in_cell_xfs_ = false;
};

// Keeps the state of the cell being read between events. The `c` start resets it, `v` or `is`
// marks that there is a value, text pieces gather in `value_`, and the `c` end adds the cell.
class SheetCells final : public XmlHandler {
 public:
  SheetCells(std::shared_ptr<const TextPool> strings, const std::vector<std::optional<SerialStyle>>& styles,
             bool date1904)
      : builder(std::move(strings)), styles_(styles), date1904_(date1904) {}

  RangeBuilder builder;

  void start(std::string_view name, const char** attributes) override {
    if (name == "row") {
      const std::uint64_t r = parse_u64(xml_attribute(attributes, "r"), 0);
      // Row numbers start at 1 in the file and at 0 here. A row without a number comes right after
      // the one before it.
      row_ = r > 0 ? r - 1 : next_row_;
      next_row_ = row_ + 1;
      next_column_ = 0;
    } else if (name == "c") {
      // One pass over the attributes: this runs for every cell.
      const char* ref = nullptr;
      const char* type = nullptr;
      const char* style = nullptr;
      for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        // Compared by local name, so an attribute written with a namespace prefix is found as
        // well.
        const std::string_view attribute = local_name(attributes[i]);
        if (attribute == "r") {
          ref = attributes[i + 1];
        } else if (attribute == "t") {
          type = attributes[i + 1];
        } else if (attribute == "s") {
          style = attributes[i + 1];
        }
      }
      // The position that applies when the cell has no readable reference: the current row, next
      // to the previous cell.
      std::uint64_t r = row_, c = next_column_;
      if (ref == nullptr || !parse_reference(ref, r, c)) {
        r = row_;
        c = next_column_;
      }
      cell_row_ = r;
      cell_column_ = c;
      // Continues from the cell's actual place: after C5 (column 2), a cell without a reference
      // lands in column 3, which is D.
      next_column_ = c + 1;
      type_ = type ? type : "n";
      style_ = parse_u64(style, 0);
      value_.clear();
      has_value_ = false;
      has_inline_ = false;
      in_cell_ = true;
    } else if (in_cell_ && name == "v" && !has_inline_) {
      // Marks a value even if no text follows, so an empty `v` still reaches value().
      in_value_ = true;
      has_value_ = true;
    } else if (in_cell_ && name == "is" && type_ == "inlineStr") {
      // An inline string's text is its own: a value beside it is no part of it.
      value_.clear();
      has_inline_ = true;
      has_value_ = true;
    } else if (in_cell_ && name == "t" && has_inline_) {
      // Inline rich text has several `t` elements, and their texts join in `value_`.
      in_value_ = true;
    } else if (name == "rPh") {
      ++phonetic_;
    }
  }

  void end(std::string_view name) override {
    if (name == "v" || name == "t") {
      in_value_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "c") {
      in_cell_ = false;
      // A cell without a value, such as one that has just a style, is not added.
      if (has_value_ && !add_value()) stopped = true;
      if (builder.size() > max_range_cells) stopped = true;
    }
  }

  void text(std::string_view data) override {
    // Text is taken from `v` and inline `t` elements alone, and never inside a phonetic run.
    if (!in_value_ || phonetic_ != 0) return;
    // An inline text is the cell's own: counted as it comes.
    if (!charge_read_budget(data.size())) {
      stopped = true;
      return;
    }
    value_.append(data);
  }

 private:
  bool add_value() {
    // An index that does not parse becomes kNoString, which cannot match a real string.
    if (type_ == "s") {
      // A shared string is named by its index: no text is looked up or held per cell.
      return builder.add_shared(cell_row_, cell_column_, parse_u64(value_.c_str(), kNoString));
    }
    return builder.add(cell_row_, cell_column_, value());
  }

  // An index past any pool, for a cell whose index does not read.
  static constexpr std::uint64_t kNoString = static_cast<std::uint64_t>(-1);

  CellData value() {
    if (type_ == "str" || type_ == "inlineStr") return SharedText(decode_escapes(std::move(value_)));
    if (type_ == "b") return value_ == "1" || value_ == "true";
    if (type_ == "e") {
      if (auto kind = error_from_text(value_)) return *kind;
      // An error cell with unknown text remains an error and does not turn into text.
      return CellErrorKind::Value;
    }
    // The ISO date is kept as the text it came in and is not parsed here.
    if (type_ == "d") return IsoDateTimeText{SharedText(std::move(value_))};
    // An empty value gives a blank, not the number 0.
    if (value_.empty()) return std::monostate{};
    double number = 0.0;
    const char* first = value_.data();
    const char* last = first + value_.size();
    // from_chars reads the plain form writers use; strtod the rest
    // (leading blanks, a plus sign, hexadecimal).
    if (const auto [ptr, ec] = std::from_chars(first, last, number); ec != std::errc{} || ptr != last) {
      char* end = nullptr;
      number = std::strtod(value_.c_str(), &end);
      // strtod found no number at all, so the cell is blank.
      if (end == value_.c_str()) return std::monostate{};
    }
    // The same number is a date or a plain value depending on its style. An index past the table,
    // or a style that is no date, leaves it plain.
    if (style_ < styles_.size() && styles_[style_]) {
      return DateTimeSerial{number, date1904_, *styles_[style_]};
    }
    return number;
  }

  // Refers to the workbook's own table, so the workbook must outlive this handler and leave the
  // table alone during a scan.
  const std::vector<std::optional<SerialStyle>>& styles_;
  bool date1904_;
  // All 0-based. `next_row_` and `next_column_` hold the place for a row or cell that does not
  // state its own.
  std::uint64_t row_ = 0, next_row_ = 0, next_column_ = 0;
  std::uint64_t cell_row_ = 0, cell_column_ = 0, style_ = 0;
  std::string type_;
  std::string value_;
  bool has_value_ = false, in_cell_ = false, in_value_ = false, has_inline_ = false;
  int phonetic_ = 0;
};

class XlsxWorkbook final : public PackageWorkbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(std::string bytes) {
    return open_as(std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook()), std::move(bytes), "workbook.xml");
  }

  std::expected<SheetRange, RangeError> read_range(std::string_view sheet_name) override {
    auto found = find_sheet(sheet_name);
    if (!found) return std::unexpected(found.error());
    const WorkbookSheet* sheet = *found;
    if (auto loaded = load_shared_parts(); !loaded) return std::unexpected(RangeError{loaded.error()});
    if (read_budget_exceeded()) return std::unexpected(budget_range_error());
    // Filled by the factory below. Each call of it builds a fresh handler, dropping any cells an
    // earlier one had gathered.
    std::optional<SheetCells> cells;
    auto parsed = scan_package_xml(*package_, sheet->part,
                                   [&]() -> XmlHandler& { return cells.emplace(strings_, styles_, parts_.date1904); });
    // The order matters: `stopped` is raised for the budget as well as for the cell limit, so the
    // budget is asked first to give the right message. A parse error is reported last.
    if (read_budget_exceeded()) return std::unexpected(budget_range_error());
    if (cells->stopped) return std::unexpected(RangeError{std::string(range_too_large_text), true});
    if (!parsed) return std::unexpected(RangeError{parsed.error()});
    return std::move(cells->builder).finish();
  }

 private:
  XlsxWorkbook() = default;

  std::expected<void, std::string> load_shared_parts() {
    if (shared_loaded_) return {};
    shared_loaded_ = true;
    // A workbook without this part is valid; its pool then stays empty.
    if (!parts_.shared_strings.empty() && package_->contains(parts_.shared_strings)) {
      std::optional<SharedStrings> handler;
      if (auto parsed =
              scan_package_xml(*package_, parts_.shared_strings, [&]() -> XmlHandler& { return handler.emplace(); });
          !parsed) {
        return std::unexpected(parsed.error());
      }
      // Replaces the pool pointer, so it must happen before SheetCells is built, which takes a
      // copy of it.
      strings_ = std::move(handler->strings);
    }
    if (!parts_.styles.empty() && package_->contains(parts_.styles)) {
      Styles handler;
      // Styles that fail to parse are not an error: the table stays empty and dates show as plain
      // numbers.
      if (parse_package_xml(*package_, parts_.styles, handler)) {
        // Runs after the whole part is parsed, so custom formats are found wherever they stand in
        // it.
        for (const auto id : handler.xf_formats) {
          const auto custom = handler.custom_formats.find(id);
          // A custom code wins over a built-in id. Ids above 32 bits are capped and not cut, since
          // 0x10000000E would otherwise turn into built-in id 14.
          styles_.push_back(custom != handler.custom_formats.end()
                                ? number_formats::classify_code(custom->second)
                                : number_formats::classify_builtin(
                                      static_cast<std::uint32_t>(std::min<std::uint64_t>(id, 0xFFFFFFFF))));
        }
      }
    }
    return {};
  }

  bool shared_loaded_ = false;
  // Const because a loaded pool is shared by all later ranges and must not change under them.
  std::shared_ptr<const TextPool> strings_ = std::make_shared<TextPool>();
  std::vector<std::optional<SerialStyle>> styles_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(std::string bytes) {
  // A password-protected package is a compound file around the encrypted ZIP.
  if (is_encrypted_office_package(bytes)) {
    auto package = decrypt_office_package(bytes);
    if (!package) return std::unexpected(std::move(package.error()));
    bytes = std::move(*package);
  }
  return XlsxWorkbook::open(std::move(bytes));
}

}  // namespace velko
