#pragma once
// The spreadsheet reader: open a workbook (xlsx, xlsm, xlam, xlsb, xls, xla,
// ods), list its sheets and read one sheet's used range as cached values.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velko {

enum class CellErrorKind { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// How a date-time serial is to be shown, decided from its number format.
enum class SerialStyle {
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
  std::string text;
};
struct IsoDurationText {
  std::string text;
};

// One cached cell value as the reader gives it.
using CellData = std::variant<std::monostate, std::int64_t, double, std::string, bool, DateTimeSerial, IsoDateTimeText,
                              IsoDurationText, CellErrorKind>;

// A sheet's used range: the cells row after row, `last_col - first_col + 1`
// of them in each row. Without cells the range has no rows.
struct SheetRange {
  std::uint64_t first_row = 0;
  std::uint64_t first_col = 0;
  std::uint64_t last_row = 0;
  std::uint64_t last_col = 0;
  std::vector<CellData> cells;

  bool empty() const { return cells.empty(); }
  std::uint64_t width() const { return cells.empty() ? 0 : last_col - first_col + 1; }
};

struct RangeError {
  std::string text;
  // A sheet too large to hold: the callers answer this one instead of
  // leaving the sheet out.
  bool too_large = false;
};

// Cells that a used range may span before reading refuses it.
inline constexpr std::uint64_t max_range_cells = 20'000'000;
inline constexpr std::string_view range_too_large_text =
    "La planilla es demasiado grande para leerla entera: pedime una hoja o unas filas";

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet in workbook order.
  virtual std::vector<std::string> sheet_names() const = 0;
  virtual std::expected<SheetRange, RangeError> read_range(std::string_view sheet_name) = 0;
};

// The format follows the extension as written ("xls"/"xla", "xlsx"/"xlsm"/
// "xlam", "xlsb", "ods"); any other tries the four in that order.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path);

// The same from bytes already read, for a format name as above.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_bytes(std::string bytes,
                                                                          std::string_view extension);

}  // namespace velko
