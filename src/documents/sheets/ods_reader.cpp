// OpenDocument spreadsheets: content.xml streamed, repeated rows and
// columns counted rather than expanded.

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "common/read_budget.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/package.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/sheets/readers.hpp"
#include "documents/sheets/xml_stream.hpp"

namespace velko {
namespace {

std::uint64_t repeat_count(const char* text) {
  if (text == nullptr) return 1;
  std::uint64_t v = 0;
  const std::string_view s(text);
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc{} && v > 0 ? v : 1;
}

std::optional<CellErrorKind> error_from_text(std::string_view text) {
  static const std::map<std::string_view, CellErrorKind> kinds = {
      {"#DIV/0!", CellErrorKind::Div0},  {"#N/A", CellErrorKind::NA},      {"#NAME?", CellErrorKind::Name},
      {"#NULL!", CellErrorKind::Null},   {"#NUM!", CellErrorKind::Num},    {"#REF!", CellErrorKind::Ref},
      {"#VALUE!", CellErrorKind::Value}, {"Err:502", CellErrorKind::Value}};
  const auto it = kinds.find(text);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// The office value type and the extended one (booleans and error results,
// which some suites mark only there) of a cell's attributes.
struct ValueTypes {
  std::string office, extended;
};

ValueTypes value_types(const char** attributes) {
  ValueTypes types;
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view name = attributes[i];
    if (xml_local_name(name) != "value-type") continue;
    const bool office = name == "value-type" || name.starts_with("office:");
    std::string& into = office ? types.office : types.extended;
    if (into.empty()) into = attributes[i + 1];
  }
  return types;
}

struct OdsSheet {
  std::string name;
  std::optional<std::expected<SheetRange, RangeError>> range;
  bool handed_over = false;
};

class ContentHandler final : public XmlHandler {
 public:
  std::vector<OdsSheet> sheets;

  void start(std::string_view name, const char** attributes) override {
    if (name == "table" && depth_ == 0) {
      const char* sheet_name = xml_attribute(attributes, "name");
      sheets.push_back({sheet_name ? sheet_name : "", std::nullopt, false});
      builder_ = RangeBuilder{};
      row_ = 0;
      too_large_ = false;
      in_table_ = true;
      return;
    }
    if (!in_table_) {
      note_style(name, attributes);
      return;
    }
    if (name == "table") {
      ++depth_;  // a table inside a cell holds no cells of this sheet
      return;
    }
    if (depth_ > 0) return;
    if (name == "table-row") {
      row_repeat_ = repeat_count(xml_attribute(attributes, "number-rows-repeated"));
      column_ = 0;
      row_runs_.clear();
      row_cell_count_ = 0;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      in_cell_ = true;
      cell_repeat_ = repeat_count(xml_attribute(attributes, "number-columns-repeated"));
      auto types = value_types(attributes);
      type_ = std::move(types.office);
      extended_type_ = std::move(types.extended);
      const char* style = xml_attribute(attributes, "style-name");
      boolean_style_ = style != nullptr && boolean_cell_styles_.contains(style);
      const char* value = xml_attribute(attributes, "value");
      value_ = value ? value : "";
      const char* date = xml_attribute(attributes, "date-value");
      date_ = date ? date : "";
      const char* time = xml_attribute(attributes, "time-value");
      time_ = time ? time : "";
      const char* boolean = xml_attribute(attributes, "boolean-value");
      boolean_ = boolean ? boolean : "";
      const char* string_value = xml_attribute(attributes, "string-value");
      string_value_ = string_value ? std::optional<std::string>(string_value) : std::nullopt;
      has_formula_ = xml_attribute(attributes, "formula") != nullptr;
      text_.clear();
      paragraphs_ = 0;
    } else if (in_cell_ && (name == "annotation" || name == "note")) {
      ++skipped_;  // comments are not cell text: nothing inside one counts
    } else if (!in_cell_ || skipped_ > 0) {
      return;
    } else if (name == "p") {
      if (paragraphs_++ > 0) text_ += '\n';
      in_paragraph_ = true;
    } else if (in_paragraph_ && name == "s") {
      const auto blanks = std::min<std::uint64_t>(repeat_count(xml_attribute(attributes, "c")), 1000);
      append_text(std::string(blanks, ' '));
    } else if (in_paragraph_ && name == "tab") {
      text_ += '\t';
    } else if (in_paragraph_ && name == "line-break") {
      text_ += '\n';
    }
  }

  void end(std::string_view name) override {
    if (!in_table_) return;
    if (name == "table") {
      if (depth_ > 0) {
        --depth_;
        return;
      }
      in_table_ = false;
      if (builder_.over_budget() || read_budget_exceeded()) {
        sheets.back().range = std::unexpected(budget_range_error());
        stopped = true;
      } else if (too_large_) {
        sheets.back().range = std::unexpected(RangeError{std::string(range_too_large_text), true});
      } else {
        sheets.back().range = std::move(builder_).finish();
      }
      return;
    }
    if (depth_ > 0) return;
    if (name == "annotation" || name == "note") {
      if (skipped_ > 0) --skipped_;
    } else if (skipped_ > 0) {
      return;  // a comment's own paragraphs, which may stand inside the cell's
    } else if (name == "p") {
      in_paragraph_ = false;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      in_cell_ = false;
      // A run of repeated cells is one value and its count until the row
      // ends, however many columns it spans; its text is shared, not copied.
      // A run that reaches past every column a count can name spans more
      // than any sheet holds.
      CellData value = cell_value();
      if (!std::holds_alternative<std::monostate>(value) && saturating_add(column_, cell_repeat_) == kNoPlace) {
        too_large_ = true;
      }
      if (!std::holds_alternative<std::monostate>(value) && !too_large_) {
        if (!charge_read_budget(sizeof(CellRun))) {
          stopped = true;
          return;
        }
        row_runs_.push_back({column_, cell_repeat_, std::move(value)});
        row_cell_count_ = saturating_add(row_cell_count_, cell_repeat_);
        if (row_cell_count_ > max_range_cells) too_large_ = true;
      }
      column_ = saturating_add(column_, cell_repeat_);
    } else if (name == "table-row") {
      // Only rows with values are made; blank repeats just move on.
      if (!row_runs_.empty() && !too_large_) add_row_cells();
      row_runs_.clear();
      row_cell_count_ = 0;
      row_ = saturating_add(row_, row_repeat_);
    }
  }

  void text(std::string_view data) override {
    if (in_cell_ && in_paragraph_ && skipped_ == 0) append_text(data);
  }

 private:
  // Rows and columns are counted up to the largest count, which names no place.
  static constexpr std::uint64_t kNoPlace = std::numeric_limits<std::uint64_t>::max();
  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kNoPlace - a ? kNoPlace : a + b; }
  static std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kNoPlace / a ? kNoPlace : a * b;
  }

  // The cells of the row just read, once for each of its repeats. What they
  // would span and cost is known from the counts alone: a sheet past the
  // cell bound, or cells past the read budget, are refused before any is
  // made.
  void add_row_cells() {
    const std::uint64_t cells = saturating_multiply(row_cell_count_, row_repeat_);
    if (saturating_add(builder_.size(), cells) > max_range_cells || saturating_add(row_, row_repeat_) == kNoPlace) {
      too_large_ = true;
      return;
    }
    const std::size_t before = read_budget_used();
    const std::uint64_t cost =
        saturating_add(saturating_multiply(cells, kCellBudgetCost), saturating_multiply(row_repeat_, kRowBudgetCost));
    if (!charge_read_budget(static_cast<std::size_t>(cost))) {
      sheets.back().range = std::unexpected(budget_range_error());
      stopped = true;
      return;
    }
    rewind_read_budget(before);  // the builder counts each cell as it takes it
    for (std::uint64_t k = 0; k < row_repeat_; ++k) {
      for (const auto& run : row_runs_) {
        // A text that several cells show is held once for all of them: a
        // second handle on it tells the builder so.
        const CellData shared_handle = run.count > 1 || row_repeat_ > 1 ? run.value : CellData{};
        for (std::uint64_t c = 0; c < run.count; ++c) {
          if (!builder_.add(row_ + k, run.column + c, run.value)) {
            sheets.back().range = std::unexpected(budget_range_error());
            stopped = true;
            return;
          }
        }
      }
    }
  }

  // A cell's text counts against the read budget as it is made.
  void append_text(std::string_view data) {
    if (!charge_read_budget(data.size())) {
      stopped = true;
      return;
    }
    text_.append(data);
  }

  // Cell styles whose data style shows a number as a boolean, from the
  // automatic styles ahead of the tables.
  void note_style(std::string_view name, const char** attributes) {
    const char* style_name = xml_attribute(attributes, "name");
    if (style_name == nullptr) return;
    if (name == "boolean-style") {
      boolean_data_styles_.insert(style_name);
    } else if (name == "style") {
      const char* data_style = xml_attribute(attributes, "data-style-name");
      if (data_style != nullptr && boolean_data_styles_.contains(data_style)) boolean_cell_styles_.insert(style_name);
    }
  }

  CellData cell_value() {
    if (extended_type_ == "error") return error_from_text(text_).value_or(CellErrorKind::Value);
    const bool number = type_ == "float" || type_ == "percentage" || type_ == "currency";
    if (extended_type_ == "boolean" || (number && boolean_style_)) {
      if (type_ == "boolean") return boolean_ == "true" || boolean_ == "1";
      return std::strtod(value_.c_str(), nullptr) != 0.0;
    }
    if (number) {
      char* end = nullptr;
      const double v = std::strtod(value_.c_str(), &end);
      if (end != value_.c_str()) return v;
      return std::monostate{};
    }
    if (type_ == "date") return IsoDateTimeText{SharedText(date_)};
    if (type_ == "time") return IsoDurationText{SharedText(time_)};
    if (type_ == "boolean") return boolean_ == "true" || boolean_ == "1";
    std::string text = string_value_ ? *string_value_ : text_;
    if (has_formula_ && (type_.empty() || type_ == "string")) {
      if (auto kind = error_from_text(text)) return *kind;
    }
    if (type_.empty() && text.empty()) return std::monostate{};
    return SharedText(std::move(text));
  }

  // Cells of one value in consecutive columns of the current row.
  struct CellRun {
    std::uint64_t column = 0;
    std::uint64_t count = 0;
    CellData value;
  };

  RangeBuilder builder_;
  std::vector<CellRun> row_runs_;
  std::uint64_t row_cell_count_ = 0;
  bool in_table_ = false, in_cell_ = false, in_paragraph_ = false, has_formula_ = false;
  bool too_large_ = false;
  int depth_ = 0, skipped_ = 0, paragraphs_ = 0;
  std::uint64_t row_ = 0, column_ = 0, row_repeat_ = 1, cell_repeat_ = 1;
  std::string type_, extended_type_, value_, date_, time_, boolean_, text_;
  bool boolean_style_ = false;
  std::set<std::string, std::less<>> boolean_data_styles_, boolean_cell_styles_;
  std::optional<std::string> string_value_;
};

// A document saved with a password lists, in its manifest, how each of its
// encrypted parts is encrypted; the parts themselves are no XML.
class ManifestHandler final : public XmlHandler {
 public:
  bool encrypted = false;
  void start(std::string_view name, const char**) override {
    if (name != "encryption-data") return;
    encrypted = true;
    stopped = true;
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

bool is_password_protected(const Package& package) {
  constexpr std::string_view manifest = "META-INF/manifest.xml";
  if (!package.contains(manifest)) return false;
  ManifestHandler handler;
  // A damaged manifest says nothing either way: content.xml answers.
  (void)parse_package_xml(package, manifest, handler);
  return handler.encrypted;
}

class OdsWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(std::string bytes) {
    auto package = Package::open(std::move(bytes));
    if (!package) return std::unexpected(package.error());
    if (is_password_protected(*package)) return std::unexpected(std::string(kPasswordProtectedText));
    if (!package->contains("content.xml")) return std::unexpected(missing_part_text("content.xml"));
    auto book = std::unique_ptr<OdsWorkbook>(new OdsWorkbook());
    ContentHandler handler;
    if (auto parsed = parse_package_xml(*package, "content.xml", handler); !parsed) {
      return std::unexpected(parsed.error());
    }
    // Every sheet is read at once: a budget spent on any answers for all.
    if (read_budget_exceeded()) return std::unexpected(std::string(kReadBudgetText));
    book->sheets_ = std::move(handler.sheets);
    return std::unique_ptr<Workbook>(std::move(book));
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    for (const auto& s : sheets_) names.push_back(s.name);
    return names;
  }

  std::expected<SheetRange, RangeError> read_range(std::string_view sheet_name) override {
    // Every sheet was read at open; each range is handed over rather than
    // copied, so a sheet costs its cells once. A second table of the same
    // name comes with the next read of that name.
    for (auto& s : sheets_) {
      if (s.name != sheet_name || s.handed_over) continue;
      if (!s.range) return std::unexpected(RangeError{"sheet not closed in content.xml"});
      s.handed_over = true;
      return std::move(*s.range);
    }
    return std::unexpected(RangeError{fmt::format("sheet {} not found", sheet_name)});
  }

 private:
  OdsWorkbook() = default;
  std::vector<OdsSheet> sheets_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_ods(std::string bytes) {
  return OdsWorkbook::open(std::move(bytes));
}

}  // namespace velko
