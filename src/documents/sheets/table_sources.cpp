/*
 * Turns a workbook range or delimited text into a CellGrid, and picks the sheets a request names.
 * A range's cells pass through grid_rows, which groups them by row and has GridValues make each a
 * CellValue whose text is kept by the grid's GridTexts; position then sets the extent. Serials
 * become text on the way, by serial_days and civil_date_text or by clock_text. Cells must come row
 * after row, since a row is taken as a run of neighbours. Delimited text gets its separator from
 * the first line, then is cut into lines and fields.
 */
#include "documents/sheets/table_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "documents/sheets/sheet_text.hpp"

namespace velko {
namespace {

// Days between 1 January 1904 and 30 December 1899.
constexpr std::int64_t days_1904_offset = 1462;

// Casting a double outside the int64 range is undefined, so NaN gives 0 and values from 2^63 up or
// -2^63 down are clamped before the cast. Flooring, not truncating, puts -0.5 on day -1.
std::int64_t floor_days(double serial) {
  if (std::isnan(serial)) return 0;
  const double days = std::floor(serial);
  if (days >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (days <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(days);
}

// Day 45000 leaves rest 45000 in era 0; the shift makes it 154511, which carries to era 5 and rest
// 8414. That is year 23 of the era, day 14 counted from 1 March, so 15/03/2023.
std::string civil_date_text(std::int64_t days) {
  // Civil-from-days over 1 March of year 0 (z = days + 693899), split into
  // eras first so that extreme serials cannot overflow.
  std::int64_t era = days / 146097;
  std::int64_t rest = days % 146097;
  // Division truncates towards zero, so a negative day leaves a negative rest. Day -1 becomes rest
  // 146096 of era -1, and ends as 29/12/1899.
  if (rest < 0) {
    rest += 146097;
    --era;
  }
  era += 4;  // 693899 = 4 * 146097 + 109511
  rest += 109511;
  // Both addends are below 146097, so one carry is enough.
  if (rest >= 146097) {
    rest -= 146097;
    ++era;
  }
  const std::int64_t doe = rest;
  // The corrections take out the leap days passed so far, so that dividing by 365 gives the year
  // within the era, 0 to 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, 0 to 11, which puts the leap day at the end of the year.
  // January and February (10 and 11) therefore belong to the next calendar year, added below.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400;
  if (month <= 2) ++year;
  const std::string year_text = std::to_string(year);
  return fmt::format("{:02}/{:02}/{}", day, month, year_text);
}

// An elapsed style keeps whole days as hours, so 1.5 gives 36:00; a time of day keeps only the
// fraction, so 1.5 gives 12:00. For -0.25 the first gives -06:00 and the second 18:00, because
// floor goes down to -1.
std::string clock_text(double serial, SerialStyle style) {
  const bool seconds = style == SerialStyle::time_of_day_seconds || style == SerialStyle::elapsed_hours_seconds;
  const bool elapsed = style == SerialStyle::elapsed_hours || style == SerialStyle::elapsed_hours_seconds;
  if (!std::isfinite(serial)) serial = 0.0;
  double total = serial * 86400.0;
  if (!elapsed) total = (serial - std::floor(serial)) * 86400.0;
  // Rounded to the unit shown, as a spreadsheet program displays it.
  const double unit = seconds ? 1.0 : 60.0;
  double rounded = std::round(std::fabs(total) / unit) * unit;
  // Rounding can reach a full day: 0.99999 is 86399.136 seconds, which to the minute is 86400. It
  // wraps to 00:00 rather than showing 24:00.
  if (!elapsed && rounded >= 86400.0) rounded -= 86400.0;
  // Keeps the cast to int64 below defined for huge elapsed serials.
  if (rounded > 9e15) rounded = 9e15;
  const auto whole = static_cast<std::int64_t>(rounded);
  // The rounded value is tested too, so a tiny negative duration shows 00:00 without a sign.
  const std::string sign = (elapsed && total < 0 && whole != 0) ? "-" : "";
  const std::int64_t hours = whole / 3600;
  const std::int64_t minutes = whole / 60 % 60;
  if (seconds) return fmt::format("{}{:02}:{:02}:{:02}", sign, hours, minutes, whole % 60);
  return fmt::format("{}{:02}:{:02}", sign, hours, minutes);
}

// The views point at string literals, which live as long as the program, so a grid cell can hold
// one without keeping it in GridTexts.
std::string_view error_name(CellErrorKind kind) {
  switch (kind) {
    case CellErrorKind::Div0:
      return "#Div0";
    case CellErrorKind::NA:
      return "#NA";
    case CellErrorKind::Name:
      return "#Name";
    case CellErrorKind::Null:
      return "#Null";
    case CellErrorKind::Num:
      return "#Num";
    case CellErrorKind::Ref:
      return "#Ref";
    case CellErrorKind::Value:
      return "#Value";
    case CellErrorKind::GettingData:
      return "#GettingData";
  }
  // Reached only by a value outside the enumerators, which the cast from a cell's payload would
  // allow.
  return "#Value";
}

// The day a date serial shows; a 1904 workbook counts from 1 January 1904.
std::int64_t serial_days(const DateTimeSerial& v) {
  // The shift is skipped where it would overflow, so a serial clamped to the maximum stays there.
  // Serial 0 of a 1904 workbook becomes 1462, shown as 01/01/1904.
  std::int64_t days = floor_days(v.serial);
  if (v.date1904 && days <= std::numeric_limits<std::int64_t>::max() - days_1904_offset) days += days_1904_offset;
  return days;
}

}  // namespace

// No 1904 shift is applied here, and the time of day is dropped: 45000.75 gives 15/03/2023.
std::string serial_date_text(double serial) { return civil_date_text(floor_days(serial)); }

// The single-cell counterpart of GridValues: both must show a value alike, so a change to how one
// writes dates, times or errors belongs in the other too.
SheetCell cell_from_data(const CellData& data) {
  struct Visitor {
    SheetCell operator()(std::monostate) const { return SheetCell::empty(); }
    // Integers beyond 2^53 may be rounded, as a double holds 53 significant bits.
    SheetCell operator()(std::int64_t v) const { return SheetCell::number(static_cast<double>(v)); }
    SheetCell operator()(double v) const { return SheetCell::number(v); }
    SheetCell operator()(const SharedText& v) const { return SheetCell::text(v); }
    SheetCell operator()(bool v) const { return SheetCell::boolean(v); }
    SheetCell operator()(const DateTimeSerial& v) const {
      if (v.style != SerialStyle::date) return SheetCell::date(clock_text(v.serial, v.style));
      return SheetCell::date(civil_date_text(serial_days(v)));
    }
    SheetCell operator()(const IsoDateTimeText& v) const { return SheetCell::date(v.text); }
    SheetCell operator()(const IsoDurationText& v) const { return SheetCell::date(v.text); }
    SheetCell operator()(CellErrorKind v) const { return SheetCell::error(SharedText(error_name(v))); }
  };
  return std::visit(Visitor{}, data);
}

namespace {

// A range cell as the grid holds it: a text viewed where its pool keeps
// it, a date's text made once per day shown, an error's name where the
// program keeps it.
class GridValues {
 public:
  // Range and texts are held by reference and must outlive this object. The two pool pointers are
  // converted to untyped holders once here, not again for each text.
  GridValues(const SheetRange& range, GridTexts& texts)
      : range_(range), texts_(texts), shared_(range.texts.shared), own_(range.texts.own) {}

  CellValue operator()(const RangeCell& cell) {
    switch (cell.kind) {
      case RangeCell::Kind::integer:
        // The payload is unsigned, so the bits are reinterpreted to bring back the sign; numbers
        // and serials are stored as the bits of a double in the same way.
        return CellValue::number(static_cast<double>(std::bit_cast<std::int64_t>(cell.payload)));
      case RangeCell::Kind::number:
        return CellValue::number(std::bit_cast<double>(cell.payload));
      case RangeCell::Kind::boolean:
        return CellValue::boolean(cell.payload != 0);
      case RangeCell::Kind::text:
        return CellValue::with_text(CellValue::text_tag, text(cell));
      case RangeCell::Kind::iso_date_time:
      case RangeCell::Kind::iso_duration:
        return CellValue::with_text(CellValue::date_tag, text(cell));
      case RangeCell::Kind::error:
        return CellValue::with_text(CellValue::error_tag, error_name(static_cast<CellErrorKind>(cell.payload)));
      case RangeCell::Kind::serial:
        return serial(DateTimeSerial{std::bit_cast<double>(cell.payload), cell.date1904, cell.style});
      case RangeCell::Kind::empty:
        break;
    }
    return {};
  }

 private:
  std::string_view text(const RangeCell& cell) {
    if (cell.source == RangeCell::Source::held) {
      // Kept with its holder even when the range holds it alone: a text
      // repeated over many cells stays one text.
      const SharedText& held = range_.texts.held[cell.payload];
      return texts_.keep(held.holder(), held);
    }
    // The holder passed must be that of the pool the view points into, so this choice has to
    // follow the cell's source.
    return texts_.keep(cell.source == RangeCell::Source::shared ? shared_ : own_, range_.text(cell));
  }

  CellValue serial(const DateTimeSerial& v) {
    if (v.style != SerialStyle::date) {
      return CellValue::with_text(CellValue::date_tag, texts_.own(clock_text(v.serial, v.style)));
    }
    // The key is the day after any 1904 shift, so 45000.25 and 45000.5 share one text. A new entry
    // starts as an empty view and is filled at once; clock texts are made anew for each cell.
    const auto [it, added] = dates_.try_emplace(serial_days(v));
    if (added) it->second = texts_.own(civil_date_text(it->first));
    return CellValue::with_text(CellValue::date_tag, it->second);
  }

  const SheetRange& range_;
  GridTexts& texts_;
  const std::shared_ptr<const void> shared_, own_;  // the holders of the range's two pools
  std::unordered_map<std::int64_t, std::string_view> dates_;
};

// The grid rows of the cells from the front, each row sized to its cells;
// with `consume`, every row's cells leave the deque once they are placed.
template <bool consume, typename Range>
std::vector<GridRow> grid_rows(Range& range, GridTexts& texts) {
  auto& cells = range.cells;
  const std::uint64_t first_row = range.first_row, first_col = range.first_col;
  // Sized once: the grid's rows outlast the range they come from.
  std::size_t row_count = 0;
  // Counts the places where the row changes. Rows whose cells all read as Empty are counted too,
  // so this is an upper bound for the reserve.
  for (std::size_t i = 0; i < cells.size(); ++i) row_count += i == 0 || cells[i].row != cells[i - 1].row;
  std::vector<GridRow> rows;
  rows.reserve(row_count);
  GridValues values(range, texts);
  std::size_t at = 0;
  while (at < cells.size()) {
    const std::uint64_t row = cells[at].row;
    std::size_t end = at;
    while (end < cells.size() && cells[end].row == row) ++end;
    // Rows and columns are stored relative to the range's first cell: sheet row 7 in a range
    // starting at row 5 becomes row 2.
    GridRow out{row - first_row, {}};
    out.cells.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) {
      const CellValue value = values(cells[i]);
      // The range is at most max_range_cells wide.
      if (!value.is_empty())
        out.cells.push_back(GridCell{static_cast<std::uint32_t>(cells[i].column - first_col), value});
    }
    if (!out.cells.empty()) rows.push_back(std::move(out));
    // The branch must be constexpr, since the copying form is instantiated with a const range that
    // cannot be erased from.
    if constexpr (consume) {
      cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(end - at));
      // After the erase the next row starts at index 0 again, so the position goes back with it.
      end = 0;
    }
    at = end;
  }
  return rows;
}

// The range's extent around its rows.
void position(CellGrid& grid, const SheetRange& range) {
  // The last row and column are inclusive: rows 4 to 9 give a height of 6. A range without cells
  // would come out as 1 by 1, which is why callers return before this.
  grid.height = range.last_row - range.first_row + 1;
  grid.width = range.last_col - range.first_col + 1;
  grid.start_row = range.first_row;
  grid.start_col = range.first_col;
}

}  // namespace

std::vector<GridRow> collect_grid_rows(const SheetRange& range, GridTexts& texts) {
  return grid_rows<false>(range, texts);
}

// The texts are kept in the same grid that holds the rows, so the cells' views live as long as the
// grid.
CellGrid grid_from_range(const SheetRange& range) {
  CellGrid grid;
  if (range.empty()) return grid;
  grid.filled = collect_grid_rows(range, grid.texts);
  position(grid, range);
  return grid;
}

CellGrid grid_from_range(SheetRange&& range) {
  CellGrid grid;
  if (range.empty()) return grid;
  // The range's blocks are freed as the grid grows: the two are never held whole together.
  grid.filled = grid_rows<true>(range, grid.texts);
  // Only the cells go; the first and last positions stay in the range, so position can still read
  // them.
  range.cells.clear();
  range.cells.shrink_to_fit();
  position(grid, range);
  return grid;
}

// `wanted` must already be trimmed and in lower case, as select_sheets passes it; only the sheet's
// name is normalised here.
bool sheet_name_equals(std::string_view name, std::string_view wanted) {
  return sheet_text::lower(sheet_text::trim(name)) == wanted;
}

// An empty `wanted` is found in any name; select_sheets handles a blank request before it gets
// here.
bool sheet_name_contains(std::string_view name, std::string_view wanted) {
  return sheet_text::lower(name).find(wanted) != std::string::npos;
}

std::vector<std::string> sheets_named(const std::vector<std::string>& names, std::string_view wanted) {
  std::vector<std::string> found;
  for (const auto& name : names) {
    if (sheet_name_equals(name, wanted)) found.push_back(name);
  }
  return found;
}

std::vector<std::string> sheets_containing(const std::vector<std::string>& names, std::string_view wanted) {
  std::vector<std::string> found;
  for (const auto& name : names) {
    if (sheet_name_contains(name, wanted)) found.push_back(name);
  }
  return found;
}

// No request, or a blank one, selects all sheets. Equal names win over partial ones: with sheets
// "2024" and "2024 viejo", asking for "2024" gives only the first, while "viejo" falls through to
// the second. When neither matches, the error lists the sheets there are.
std::expected<std::vector<std::string>, std::string> select_sheets(const std::vector<std::string>& names,
                                                                   const std::optional<std::string>& requested) {
  if (!requested || sheet_text::is_blank(*requested)) return names;
  const std::string wanted = sheet_text::lower(sheet_text::trim(*requested));
  if (auto named = sheets_named(names, wanted); !named.empty()) return named;
  if (auto containing = sheets_containing(names, wanted); !containing.empty()) {
    return containing;
  }
  std::string all;
  for (const auto& name : names) {
    if (!all.empty()) all += ", ";
    all += name;
  }
  return std::unexpected(fmt::format("No hay una hoja \"{}\". Las hojas son: {}", *requested, all));
}

std::vector<std::string> quote_sheet_names(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& name : names) quoted.push_back("\"" + name + "\"");
  return quoted;
}

// A quote only switches the quoted state and is not kept, so "a,b",c gives the two fields a,b and
// c.
std::vector<SheetCell> split_delimited_line(std::string_view line, char delimiter) {
  std::vector<SheetCell> cells;
  std::string field;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == delimiter && !quoted) {
      cells.push_back(text_to_cell(std::move(field)));
      // A moved-from string has an unspecified value, so it is cleared before the next field.
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no delimiter after it, so it is added here; an empty line thus gives one
  // cell, and "a," gives two.
  cells.push_back(text_to_cell(std::move(field)));
  return cells;
}

// A final newline adds no row, while a blank line in between does, which keeps later rows at their
// line positions.
std::vector<std::vector<SheetCell>> collect_delimited_rows(std::string_view text, char delimiter) {
  std::vector<std::vector<SheetCell>> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    rows.push_back(split_delimited_line(line, delimiter));
    // On the last line this passes the end of the text, which stops the loop.
    start = end + 1;
  }
  return rows;
}

CellGrid parse_delimited_text(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.size() < text.size() && !first.empty() && first.back() == '\r') {
    first.remove_suffix(1);
  }
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  for (const char c : first) {
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  char delimiter = '\t';
  // Commas win ties, also when the line has no separator at all; semicolons must outnumber tabs. A
  // first line "a;b;c,d" has two semicolons against one comma, so ';' is used.
  if (commas >= semicolons && commas >= tabs) {
    delimiter = ',';
  } else if (semicolons > tabs) {
    delimiter = ';';
  }
  return CellGrid(collect_delimited_rows(text, delimiter));
}

}  // namespace velko
