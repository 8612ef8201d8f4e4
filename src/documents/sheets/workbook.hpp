#pragma once
// The spreadsheet reader: open a workbook (xlsx, xlsm, xlam, xlsb, xls, xla,
// ods), list its sheets and read one sheet's used range as cached values.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/sheets/shared_text.hpp"

namespace velko {

enum class CellErrorKind { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// How a date-time serial is to be shown, decided from its number format.
enum class SerialStyle : std::uint8_t {
  date,                   // day/month/year
  time_of_day,            // HH:MM, the fraction of the day
  time_of_day_seconds,    // HH:MM:SS
  elapsed_hours,          // [h]:mm, hours counted over whole days
  elapsed_hours_seconds,  // [h]:mm:ss
};

struct DateTimeSerial {
  double serial = 0.0;  // days since the workbook's epoch, time as fraction
  bool date1904 = false;
  SerialStyle style = SerialStyle::date;
};
struct IsoDateTimeText {
  SharedText text;
};
struct IsoDurationText {
  SharedText text;
};

// One cached cell value as the reader gives it. Texts are shared: a shared
// string or a repeated cell is one text however many cells show it.
using CellData = std::variant<std::monostate, std::int64_t, double, SharedText, bool, DateTimeSerial, IsoDateTimeText,
                              IsoDurationText, CellErrorKind>;

class TextPool;

// One cell that holds a value, at its place in the sheet (0-based), as a
// range holds it in 32 bytes: a number inline, a text as the index of one
// of the range's texts (see RangeTexts), so that a range of millions of
// cells copies no text and holds no text's holder per cell.
struct RangeCell {
  enum class Kind : std::uint8_t { empty, integer, number, text, boolean, serial, iso_date_time, iso_duration, error };
  // Where a text's index points.
  enum class Source : std::uint8_t { shared, own, held };

  std::uint64_t row = 0;
  std::uint64_t column = 0;
  std::uint64_t payload = 0;  // the number's bits, the text's index, the boolean, the error kind
  Kind kind = Kind::empty;
  Source source = Source::shared;         // of a text
  SerialStyle style = SerialStyle::date;  // of a serial
  bool date1904 = false;                  // of a serial
};
static_assert(sizeof(RangeCell) == 32);

// The texts a range's cells name: the workbook's shared strings, the texts
// that cells of the range hold as their own, and texts that other handles
// hold too (one of a reader's tables), each held once.
struct RangeTexts {
  std::shared_ptr<const TextPool> shared;
  std::shared_ptr<TextPool> own;
  std::vector<SharedText> held;
};

// A sheet's used range: the rectangle from the first to the last row and
// column that hold values, and only the cells that do, row after row, left
// to right. A sparse range costs its cells, never its area. Without cells
// the range is empty. The cells lie in blocks (a deque): they grow without
// being copied, and a grid made from them frees them as it goes.
struct SheetRange {
  std::uint64_t first_row = 0;
  std::uint64_t first_col = 0;
  std::uint64_t last_row = 0;
  std::uint64_t last_col = 0;
  std::deque<RangeCell> cells;
  RangeTexts texts;

  bool empty() const { return cells.empty(); }
  std::uint64_t width() const { return cells.empty() ? 0 : last_col - first_col + 1; }
  std::uint64_t height() const { return cells.empty() ? 0 : last_row - first_row + 1; }
  // A cell's value as the reader gave it; a text is shared, not copied.
  CellData value(const RangeCell& cell) const;
  // The text of a text, ISO date-time or ISO duration cell, and what keeps it.
  std::string_view text(const RangeCell& cell) const;
  std::shared_ptr<const void> text_holder(const RangeCell& cell) const;
};

struct RangeError {
  std::string text;
  // A sheet too large to hold (its range, or the call's read budget): the
  // callers answer this one instead of leaving the sheet out.
  bool too_large = false;
};

// Cells that a used range may span before reading refuses it.
inline constexpr std::uint64_t max_range_cells = 20'000'000;
inline constexpr std::string_view range_too_large_text =
    "La planilla es demasiado grande para leerla entera: pedime una hoja o unas filas";

// What a reader says of a file it cannot read as a workbook of its kind,
// and of one no reader knows.
inline constexpr std::string_view kDamagedWorkbookText = "el archivo está dañado o no es una planilla";
inline constexpr std::string_view kUnknownWorkbookFormatText = "no reconozco el formato del archivo";

// The answer for a workbook that did not open: a password or the read
// budget told alone, the same for every kind of file; any other fault in
// `wrapper` ("{}" holds the reader's text), by default the plain one.
std::string workbook_open_error(const std::string& error, std::string_view wrapper = "No pude abrir la planilla: {}");

// "No pude abrir {path}: {error}", for a file that did not open for reading.
std::string unopened_file_text(const std::filesystem::path& path, std::string_view error);

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet in workbook order.
  virtual std::vector<std::string> sheet_names() const = 0;
  virtual std::expected<SheetRange, RangeError> read_range(std::string_view sheet_name) = 0;
};

// The format follows the extension as written ("xls"/"xla", "xlsx"/"xlsm"/
// "xlam", "xlsb", "ods"); any other tries the four in that order. The file
// is read whole (a regular file only); its bytes count against the call's
// read budget.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path);
// The same from a file already open for reading.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_file(int fd, std::string_view extension);

// The answer of a workbook whose cells would pass the call's read budget.
RangeError budget_range_error();

// The same from bytes already read, for a format name as above.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_bytes(std::string bytes,
                                                                          std::string_view extension);

}  // namespace velko
