#include "files/csv_workbook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "files/file_task.hpp"
#include "files/output_naming.hpp"
#include "files/xlsx_writer.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Spreadsheet programs keep 15 significant digits of a number: an integer
// with more (an account or card number, an identifier) stays a text, digit
// for digit.
constexpr std::size_t kMaxIntegerDigits = 15;
constexpr std::string_view kNotUtf8Text = "El archivo no está en UTF-8: guardalo como CSV UTF-8 y probá de nuevo";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// The significant digits of an integer written as one (an optional sign
// and digits alone: no point, no exponent), trailing zeros left out, so
// "12345678901234560000" has 16; none for any other number.
std::optional<std::size_t> integer_significant_digits(std::string_view field) {
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) field.remove_prefix(1);
  if (field.empty() || !std::all_of(field.begin(), field.end(), is_digit)) return std::nullopt;
  const std::size_t first = field.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  return field.find_last_not_of('0') - first + 1;
}

// How a number field is stored: the shortest digits that read back as its
// value, the double nearest to what it says, however many digits a decimal
// was written with (C's %.17g and numpy's savetxt write more than a double
// holds). None for an integer of more digits than spreadsheet programs keep
// (an account or card number, an identifier), which is then a text, digit
// for digit.
std::optional<std::string_view> stored_digits(std::string_view field, double value, std::array<char, 32>& buffer) {
  if (const auto digits = integer_significant_digits(field); digits && *digits > kMaxIntegerDigits) {
    return std::nullopt;
  }
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string_view(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
}

std::expected<void, std::string> write_cell(XlsxSheetWriter& sheet, std::uint64_t row, std::uint64_t column,
                                            std::string_view field) {
  if (field.empty()) return {};
  const auto number = csv_number_value(field);
  if (!number) return sheet.text(row, column, field);
  // A workbook holds no such numbers: they are kept as what they say.
  if (std::isnan(*number)) return sheet.text(row, column, "NAN");
  if (std::isinf(*number)) return sheet.text(row, column, *number > 0 ? "INF" : "-INF");
  std::array<char, 32> buffer{};
  const auto digits = stored_digits(field, *number, buffer);
  if (!digits) return sheet.text(row, column, field);
  return sheet.number(row, column, *digits);
}

std::expected<void, std::string> write_rows(XlsxSheetWriter& sheet, std::string_view text, char delimiter) {
  CsvRowReader reader(text, delimiter);
  std::vector<std::string> fields;
  for (std::uint64_t row = 0; reader.next(fields); ++row) {
    for (std::size_t column = 0; column < fields.size(); ++column) {
      if (auto written = write_cell(sheet, row, column, trim_white_space(fields[column])); !written) return written;
    }
  }
  return {};
}

// The workbook into the new output the task holds open.
std::expected<void, std::string> write_workbook(OutputFile& file, std::string_view text, char delimiter) {
  auto sheet = XlsxSheetWriter::to_descriptor(file.fd());
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  if (auto written = write_rows(*sheet, text, delimiter); !written) return written;
  return sheet->finish();
}

}  // namespace

std::expected<fs::path, std::string> task_csv_xlsx(const fs::path& input, std::size_t max_rows,
                                                   const WorkbookWriteHook& while_writing) {
  return task_csv_xlsx(open_unguarded_input(input), max_rows, while_writing);
}

std::expected<fs::path, std::string> task_csv_xlsx(const TaskInput& opened, std::size_t max_rows,
                                                   const WorkbookWriteHook& while_writing) {
  const fs::path& input = opened.path;
  // A folder is said as the system says it.
  auto bytes =
      opened.kind == TaskInput::Kind::folder ? std::unexpected(os_error_text(EISDIR)) : read_task_input(opened);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string_view text = *bytes;
  if (!is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8Text));
  // The mark says the text is UTF-8 (every CSV xlsx_csv writes begins with
  // it): it is no part of the first field.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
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
  // Written through the descriptor the task made it with, in the held
  // output folder, and named only once it is whole.
  return write_whole_output_file(parent_or_current(input), file_stem_or_default(input), "xlsx",
                                 [&](OutputFile& file) -> std::expected<void, std::string> {
                                   if (while_writing) while_writing();
                                   return write_workbook(file, text, delimiter);
                                 });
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

std::expected<std::unique_ptr<Workbook>, std::string> open_for_csv(const TaskInput& opened) {
  const fs::path& input = opened.path;
  auto fd = open_input_file(opened);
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
// sparse row 20 million columns wide holds no row of cells. A text that
// many cells show is written out once for each, so a workbook of a few
// kilobytes may make a CSV of gigabytes: what bounds it is the disk, whose
// margin each piece must leave free.
constexpr std::size_t kCsvPieceBytes = std::size_t{1} << 20;

// What a conversion answers for a workbook whose cells are too many to hold.
constexpr std::string_view kTooLargeToConvertText =
    "La planilla es demasiado grande para pasarla a CSV: no entra en la memoria";

class CsvSheetWriter {
 public:
  CsvSheetWriter(OutputFile& file, const DiskSpaceProbe& probe) : file_(file), room_(probe), piece_(kByteOrderMark) {}

  std::expected<void, std::string> write(const SheetRange& range) {
    if (!range.empty()) write_rows(range);
    if (status_ && !piece_.empty()) write_piece();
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
    piece_ += text;
    if (piece_.size() >= kCsvPieceBytes) write_piece();
  }

  void write_piece() {
    if (auto taken = room_.take(file_.fd(), piece_.size()); !taken) {
      // The file made so far is removed by the caller, as any that fails.
      status_ = std::unexpected(
          fmt::format("No hay lugar para pasarla a CSV: el disco quedaría con menos de {} libres. Borré el CSV "
                      "que había empezado",
                      disk_margin_text(taken.error())));
    } else {
      status_ = file_.write_all(piece_);
    }
    piece_.clear();
  }

  OutputFile& file_;
  DiskBytes room_;
  std::string piece_;
  std::expected<void, std::string> status_;
};

// A reading refused for its size, in the words of a conversion.
std::string conversion_error(std::string error) {
  if (error == kReadBudgetText || error == range_too_large_text) return std::string(kTooLargeToConvertText);
  return error;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> task_xlsx_csv(const fs::path& input, const DiskSpaceProbe& probe) {
  return task_xlsx_csv(open_unguarded_input(input), probe);
}

std::expected<std::vector<fs::path>, std::string> task_xlsx_csv(const TaskInput& opened, const DiskSpaceProbe& probe) {
  const fs::path& input = opened.path;
  // The cells are held within the budget read_file has; the CSV made of
  // them is not held, and needs none.
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto book = open_for_csv(opened);
  if (!book) return std::unexpected(conversion_error(std::move(book.error())));
  const auto names = (*book)->sheet_names();
  const fs::path folder = parent_or_current(input);
  const std::string stem = file_stem_or_default(input);
  std::vector<fs::path> outputs;
  for (const auto& name : names) {
    auto range = (*book)->read_range(name);
    if (read_budget_exceeded()) return std::unexpected(std::string(kTooLargeToConvertText));
    if (!range) {
      // Leaving out a sheet too large to hold would answer success without it.
      if (range.error().too_large) return std::unexpected(conversion_error(std::move(range.error().text)));
      continue;
    }
    const std::string file_name =
        outputs.empty() && names.size() == 1 ? stem : fmt::format("{} - {}", stem, last_name_part(name));
    auto written = write_output_file(folder, file_name, "csv",
                                     [&](OutputFile& file) { return CsvSheetWriter(file, probe).write(*range); });
    if (!written) return std::unexpected(std::move(written.error()));
    outputs.push_back(std::move(*written));
  }
  return outputs;
}

}  // namespace velko
