#include "files/csv_workbook.hpp"

#include <xlsxwriter.h>
#include <algorithm>

#include <unistd.h>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "files/file_task.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLimitsText = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr std::string_view kStringText = "String exceeds Excel's limit of 32,767 characters.";
constexpr std::size_t kMaxStringUnits = 32'767;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// UTF-16 code units of valid UTF-8: one per lead byte, two for the four-byte
// forms (characters outside the Basic Multilingual Plane).
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// 1000000 as "1.000.000".
std::string grouped(std::size_t value) {
  std::string digits = fmt::format("{}", value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, '.');
  return digits;
}

// The decimal exponent of the leading digit of a mantissa with an exponent
// (0.5e1 -> 0, 12 -> 1), saturated, to tell an overflow from an underflow.
long long magnitude(std::string_view mantissa, std::string_view exponent) {
  const std::size_t point = mantissa.find('.');
  const auto before_point = static_cast<long long>(point == std::string_view::npos ? mantissa.size() : point);
  long long first = 0;  // position of the first non-zero digit among the digits
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++first;
  }
  long long exp = 0;
  bool negative = false;
  std::size_t at = 0;
  if (at < exponent.size() && (exponent[at] == '+' || exponent[at] == '-')) negative = exponent[at++] == '-';
  for (; at < exponent.size(); ++at) {
    exp = std::min<long long>(exp * 10 + (exponent[at] - '0'), 1'000'000'000);
  }
  return before_point - first + (negative ? -exp : exp);
}

// The shortest text that reads back as the same double, never with an
// exponent: 3, 0.1, 1e21 with all its digits.
std::string shortest_fixed(double value) {
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

std::string_view cell_error_code(CellErrorKind kind) {
  switch (kind) {
    case CellErrorKind::Div0:
      return "#DIV/0!";
    case CellErrorKind::NA:
      return "#N/A";
    case CellErrorKind::Name:
      return "#NAME?";
    case CellErrorKind::Null:
      return "#NULL!";
    case CellErrorKind::Num:
      return "#NUM!";
    case CellErrorKind::Ref:
      return "#REF!";
    case CellErrorKind::Value:
      return "#VALUE!";
    case CellErrorKind::GettingData:
      return "#DATA!";
  }
  return "#VALUE!";
}

}  // namespace

char choose_csv_delimiter(std::string_view text, const fs::path& path) {
  if (lowercase_extension(path) == "tsv") return '\t';
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::size_t tabs = 0, commas = 0, semicolons = 0;
  for (const char c : first) {
    tabs += c == '\t';
    commas += c == ',';
    semicolons += c == ';';
  }
  if (tabs > commas) return '\t';
  if (semicolons > commas) return ';';
  return ',';
}

std::optional<double> csv_number_value(std::string_view field) {
  if (field.empty()) return std::nullopt;
  if (field[0] == '0' && field.size() != 1) return std::nullopt;
  std::string text(field);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  std::string_view rest = text;
  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const std::string lower = ascii_lower(rest);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan")
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // Digits with at most one point and at least one digit, then an optional
  // exponent with at least one digit.
  std::size_t at = 0, digits = 0, points = 0;
  while (at < rest.size() && (is_digit(rest[at]) || rest[at] == '.')) {
    (rest[at] == '.' ? points : digits) += 1;
    ++at;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  const std::string_view mantissa = rest.substr(0, at);
  std::string_view exponent;
  if (at < rest.size()) {
    if (rest[at] != 'e' && rest[at] != 'E') return std::nullopt;
    exponent = rest.substr(at + 1);
    std::size_t e = 0;
    if (e < exponent.size() && (exponent[e] == '+' || exponent[e] == '-')) ++e;
    if (e == exponent.size()) return std::nullopt;
    for (; e < exponent.size(); ++e) {
      if (!is_digit(exponent[e])) return std::nullopt;
    }
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = magnitude(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

namespace {

struct WorkbookCloser {
  void operator()(lxw_workbook* book) const { lxw_workbook_free(book); }
};

std::string writer_error_text(lxw_error error) {
  if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) return std::string(kLimitsText);
  if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) return std::string(kStringText);
  return lxw_strerror(error);
}

std::expected<void, std::string> write_text_cell(lxw_worksheet* sheet, lxw_row_t row, std::size_t column,
                                                 const std::string& text) {
  // Checked here: the library counts characters, not UTF-16 units.
  if (column >= LXW_COL_MAX || row >= LXW_ROW_MAX) return std::unexpected(std::string(kLimitsText));
  if (utf16_length(text) > kMaxStringUnits) return std::unexpected(std::string(kStringText));
  const lxw_error error = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), text.c_str(), nullptr);
  if (error != LXW_NO_ERROR) return std::unexpected(writer_error_text(error));
  return {};
}

std::expected<void, std::string> write_cell(lxw_worksheet* sheet, lxw_row_t row, std::size_t column,
                                            const std::string& field) {
  if (field.empty()) return {};
  const auto number = csv_number_value(field);
  if (!number) return write_text_cell(sheet, row, column, field);
  // The library would write these as broken numeric cells.
  if (std::isnan(*number)) return write_text_cell(sheet, row, column, "NAN");
  if (std::isinf(*number)) return write_text_cell(sheet, row, column, *number > 0 ? "INF" : "-INF");
  if (column >= LXW_COL_MAX || row >= LXW_ROW_MAX) return std::unexpected(std::string(kLimitsText));
  const lxw_error error = worksheet_write_number(sheet, row, static_cast<lxw_col_t>(column), *number, nullptr);
  if (error != LXW_NO_ERROR) return std::unexpected(writer_error_text(error));
  return {};
}

std::expected<void, std::string> write_rows(lxw_worksheet* sheet, std::string_view text, char delimiter) {
  CsvRowReader reader(text, delimiter);
  std::vector<std::string> fields;
  for (lxw_row_t row = 0; reader.next(fields); ++row) {
    for (std::size_t column = 0; column < fields.size(); ++column) {
      const std::string trimmed(trim_white_space(fields[column]));
      if (auto written = write_cell(sheet, row, column, trimmed); !written) return written;
    }
  }
  return {};
}

// The workbook into `temporary`, which libxlsxwriter replaces by name.
std::expected<void, std::string> write_workbook(const fs::path& temporary, std::string_view text, char delimiter) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new_opt(temporary.c_str(), &options));
  if (!book) return std::unexpected(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
  if (!sheet) return std::unexpected(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  if (auto written = write_rows(sheet, text, delimiter); !written) return written;
  errno = 0;
  const lxw_error closed = workbook_close(book.release());
  if (closed == LXW_NO_ERROR) return {};
  if (closed == LXW_ERROR_CREATING_XLSX_FILE && errno != 0)
    return std::unexpected(io_error_text({errno, std::system_category()}));
  return std::unexpected(writer_error_text(closed));
}

}  // namespace

std::expected<fs::path, std::string> task_csv_xlsx(const fs::path& input, std::size_t max_rows) {
  auto bytes = read_regular_file(input);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string_view text = *bytes;
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  const char delimiter = choose_csv_delimiter(text, input);
  // Counted whole before any cell, so a file too long for one sheet is
  // refused rather than cut.
  CsvRowReader counter(text, delimiter);
  for (std::size_t rows = 0; counter.skip();) {
    if (++rows > max_rows) {
      return std::unexpected(
          fmt::format("El CSV tiene más de {} de filas: no entra entero en una planilla", grouped(max_rows)));
    }
  }
  const fs::path folder = parent_or_current(input);
  const std::string stem = file_stem_or_default(input);
  auto temporary = create_temporary_output(folder, stem);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  if (auto written = write_workbook(*temporary, text, delimiter); !written) {
    ::unlink(temporary->c_str());
    return std::unexpected(std::move(written.error()));
  }
  return publish_output_file(*temporary, folder, stem, "xlsx");
}

namespace {

// One cell's CSV field: its text, quoted by `csv_quote_field`.
std::string csv_field(const CellData& cell) {
  const std::string text = std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", value);
        } else if constexpr (std::is_same_v<T, double>) {
          return shortest_fixed(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, DateTimeSerial>) {
          return shortest_fixed(value.serial);
        } else if constexpr (std::is_same_v<T, IsoDateTimeText> || std::is_same_v<T, IsoDurationText>) {
          return std::string(std::string_view(value.text));
        } else if constexpr (std::is_same_v<T, CellErrorKind>) {
          return std::string(cell_error_code(value));
        } else {
          return std::string(std::string_view(value));
        }
      },
      cell);
  return csv_quote_field(text);
}

}  // namespace

std::vector<std::string> csv_field_text(std::span<const CellData> cells) {
  std::vector<std::string> fields;
  fields.reserve(cells.size());
  for (const auto& cell : cells) fields.push_back(csv_field(cell));
  return fields;
}

namespace {

std::expected<std::unique_ptr<Workbook>, std::string> open_for_csv(const fs::path& input) {
  auto fd = open_regular_file(input);
  if (!fd) return std::unexpected(unopened_file_text(input, fd.error()));
  // The reader follows the extension as written; any other tries each.
  std::string extension = input.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  auto book = open_workbook_file(fd->get(), extension);
  if (!book) return std::unexpected(workbook_open_error(book.error()));
  return book;
}

// Rows are written as they are made, in pieces of about a mebibyte, and
// straight from the range's cells: a blank cell is its comma alone, so a
// sparse row 20 million columns wide holds no row of cells. The sheet's
// text still counts against the read budget as if it were held: a text that
// many cells show is written out once for each, so a workbook of a few
// hundred bytes would otherwise write gigabytes.
constexpr std::size_t kCsvPieceBytes = std::size_t{1} << 20;

class CsvSheetWriter {
 public:
  explicit CsvSheetWriter(OutputFile& file) : file_(file), piece_(kByteOrderMark) {}

  std::expected<void, std::string> write(const SheetRange& range) {
    if (!range.empty()) write_rows(range);
    if (status_ && !piece_.empty()) status_ = file_.write_all(piece_);
    return status_;
  }

 private:
  void write_rows(const SheetRange& range) {
    auto cell = range.cells.begin();
    for (std::uint64_t row = range.first_row; row <= range.last_row && status_; ++row) {
      for (std::uint64_t column = range.first_col; column <= range.last_col && status_; ++column) {
        if (column > range.first_col) put(",");
        while (cell != range.cells.end() && (cell->row < row || (cell->row == row && cell->column < column))) ++cell;
        if (cell == range.cells.end() || cell->row != row || cell->column != column) continue;
        const CellData value = range.value(*cell);
        put(csv_field(value));
      }
      put("\n");
    }
  }

  void put(std::string_view text) {
    if (!status_) return;
    if (!charge_read_budget(text.size())) {
      status_ = std::unexpected(std::string(kReadBudgetText));
      return;
    }
    piece_ += text;
    if (piece_.size() >= kCsvPieceBytes) {
      status_ = file_.write_all(piece_);
      piece_.clear();
    }
  }

  OutputFile& file_;
  std::string piece_;
  std::expected<void, std::string> status_;
};

}  // namespace

std::expected<std::vector<fs::path>, std::string> task_xlsx_csv(const fs::path& input) {
  // The workbook is read within the same budget as read_file reads it.
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto book = open_for_csv(input);
  if (!book) return std::unexpected(std::move(book.error()));
  const auto names = (*book)->sheet_names();
  const fs::path folder = parent_or_current(input);
  const std::string stem = file_stem_or_default(input);
  std::vector<fs::path> outputs;
  for (const auto& name : names) {
    auto range = (*book)->read_range(name);
    if (read_budget_exceeded()) return std::unexpected(std::string(kReadBudgetText));
    if (!range) {
      // Leaving out a sheet too large to hold would answer success without it.
      if (range.error().too_large) return std::unexpected(std::move(range.error().text));
      continue;
    }
    // Each sheet's text is bounded on its own.
    const std::size_t before_text = read_budget_used();
    const std::string file_name =
        outputs.empty() && names.size() == 1 ? stem : fmt::format("{} - {}", stem, last_name_part(name));
    auto written = write_output_file(folder, file_name, "csv",
                                     [&](OutputFile& file) { return CsvSheetWriter(file).write(*range); });
    if (!written) return std::unexpected(std::move(written.error()));
    rewind_read_budget(before_text);
    outputs.push_back(std::move(*written));
  }
  return outputs;
}

}  // namespace velko
