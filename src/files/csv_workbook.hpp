#pragma once
// Delimited text to a workbook (`csv_xlsx`) and workbook sheets to CSV files
// (`xlsx_csv`): the text side is ours, the workbook is written by our
// one-sheet writer and read by our spreadsheet readers.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/sheets/workbook.hpp"
#include "files/disk_room.hpp"
#include "files/task_inputs.hpp"

namespace velko {

// Rows a CSV may have to become one sheet. A larger file is refused whole
// rather than cut, so no data is dropped without a word.
inline constexpr std::size_t kMaxCsvRows = 1'000'000;

// The delimiter of a whole file: tab for a "tsv" extension, else by the
// counts in the first line (tabs over commas, then semicolons over commas,
// then comma).
char choose_csv_delimiter(std::string_view text, const std::filesystem::path& path);

// Reads the rows of delimited text one at a time. A field that starts with
// a double quote may hold line breaks up to its closing quote, when it has
// one; a quote never closed, or opened later in a field, ends with the line.
// How far a quoted field is looked through for its closing quote: well past
// the longest text a workbook cell holds, so that a stray quote costs a
// bounded look ahead.
inline constexpr std::size_t kMaxQuotedFieldSpan = std::size_t{1} << 20;

class CsvRowReader {
 public:
  CsvRowReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}
  // The next row's fields, unquoted and untrimmed; false after the last row.
  bool next(std::vector<std::string>& fields);
  // Skips the next row; false after the last row.
  bool skip();

 private:
  bool read_row(std::vector<std::string>* fields);
  bool quote_closes_later(std::size_t from) const;
  std::string_view text_;
  char delimiter_;
  std::size_t pos_ = 0;
};

// The value of a trimmed field that reads as a number: no leading zero
// (unless "0" alone), commas taken as points, an optional sign, digits with
// at most one point and an optional exponent, or inf, infinity and nan.
std::optional<double> csv_number_value(std::string_view field);

// Called as the workbook starts to be written (a test's seam, where another
// user could act on the output's folder; the task sets nothing).
using WorkbookWriteHook = std::function<void()>;

// One workbook beside the CSV, named after it, with one sheet of its rows.
// More than `max_rows` rows is refused before anything is written. A
// byte-order mark at the start says the text is UTF-8 and is no part of
// it. A number field becomes a number cell, the double nearest to it
// written with the shortest digits that read back as that double, however
// many digits the field has; only an integer of more than 15 significant
// digits (an identifier) stays a text.
std::expected<std::filesystem::path, std::string> task_csv_xlsx(const std::filesystem::path& input,
                                                                std::size_t max_rows = kMaxCsvRows,
                                                                const WorkbookWriteHook& while_writing = {});

// One CSV file per readable sheet, in sheet order, beside the workbook.
// Each file is written as it is made, while it leaves the disk's margin
// free (`probe`); a file that would not is removed and the task refused.
std::expected<std::vector<std::filesystem::path>, std::string> task_xlsx_csv(const std::filesystem::path& input,
                                                                             const DiskSpaceProbe& probe = {});

// The same two tasks on an input the guard opened: only its descriptor is
// read; the paths above are opened first as `open_unguarded_input` does.
std::expected<std::filesystem::path, std::string> task_csv_xlsx(const TaskInput& input,
                                                                std::size_t max_rows = kMaxCsvRows,
                                                                const WorkbookWriteHook& while_writing = {});
std::expected<std::vector<std::filesystem::path>, std::string> task_xlsx_csv(const TaskInput& input,
                                                                             const DiskSpaceProbe& probe = {});

// The CSV fields of one row of cells: each cell's text, quoted by
// `csv_quote_field`.
std::vector<std::string> csv_field_text(std::span<const CellData> cells);

}  // namespace velko
