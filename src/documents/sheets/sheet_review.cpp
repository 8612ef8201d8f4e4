#include "documents/sheets/sheet_review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>

#include "documents/sheets/folded_text_index.hpp"
#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_analysis.hpp"
#include "documents/sheets/table_sources.hpp"

namespace velko {
namespace {

struct Limits {
  std::size_t empty_rows_with_notes;
  std::size_t texts_per_number_column;
  std::size_t mails_per_column = 15;
  std::size_t repeated_values = 10;
  std::size_t rows_per_repeated_value = 6;
  std::size_t formula_errors = 40;
  std::size_t number_lines;
};

constexpr Limits unfocused_limits{12, 10, 15, 10, 6, 40, 15};
constexpr Limits focused_limits{300, 100, 15, 10, 6, 40, 50};
// Without focus, more empty rows than this are listed as bare numbers.
constexpr std::size_t plain_empty_rows = 40;
// More formula errors than this are never shown, from all columns together.
constexpr std::size_t kMaxErrorLines = 40;

// A text of a column, trimmed, in its own case, where the grid holds it
// (the grid outlives the review), and its row: 16 bytes, as a column of
// hundreds of thousands of texts holds one each. A grid has fewer rows
// than 2^32 (max_range_cells, or the lines of a file within the budget).
struct ColumnTexts {
  const char* data;
  std::uint32_t length;
  std::uint32_t row;
  std::string_view text() const { return {data, length}; }
};

// One value of the repeated-value grouping. Most values occur once, so the
// rows after the first get a list only when there are some.
struct ValueGroup {
  std::string_view value;  // lower case, or an ASCII text as it lies (see AsciiFoldedEqual)
  bool lowered;
  std::uint64_t first_row;
  std::vector<std::uint64_t> later_rows;
};

// Empty rows beyond this are only counted: no section lists more.
constexpr std::size_t kEmptyRowsKept = 300;

// What one column's data rows hold. Empty rows and numbers are kept only as
// far as the review shows them, so a column's scan costs what it reports.
struct ColumnScan {
  std::size_t empty_count = 0;
  std::vector<std::size_t> empty_rows;  // the first kEmptyRowsKept
  std::size_t number_count = 0;
  double sum = 0.0, low = 0.0, high = 0.0;
  std::vector<ColumnTexts> texts;
  std::vector<std::string> error_lines;  // top to bottom

  void add_empty(std::size_t row) {
    if (empty_count++ < kEmptyRowsKept) empty_rows.push_back(row);
  }
  void add_number(double value) {
    low = number_count == 0 ? value : std::min(low, value);
    high = number_count == 0 ? value : std::max(high, value);
    sum += value;
    ++number_count;
  }
};

bool label_has_any(std::string_view lowered_label, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return lowered_label.find(w) != std::string_view::npos; });
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

void write_review_section(std::string& out, std::string_view title, const std::vector<std::string>& lines,
                          std::string_view empty_word) {
  out += fmt::format("\n{}:\n", title);
  if (lines.empty()) {
    out += fmt::format("- {}\n", empty_word);
    return;
  }
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
}

std::string format_row_numbers(const std::vector<std::uint64_t>& rows, std::size_t limit) {
  std::string out;
  const std::size_t shown = std::min(limit, rows.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += sheet_text::decimal(rows[i]);
  }
  if (rows.size() > limit) out = fmt::format("{} y {} más", out, rows.size() - limit);
  return out;
}

std::string review_sheet(const CellGrid& grid, std::string_view title, std::string_view focus) {
  const auto header_row = find_header_row(grid);
  const auto data_rows = collect_data_rows(grid, header_row);
  const auto id_column = choose_id_column(grid, header_row, data_rows);
  const auto focus_columns = select_focus_columns(grid, header_row, focus);
  const Limits& limits = focus_columns ? focused_limits : unfocused_limits;

  std::string out = fmt::format("## hoja \"{}\": {} filas con datos", title, data_rows.size());
  if (!data_rows.empty()) {
    out += fmt::format(" (de la fila {} a la {})", excel_row_number(grid, data_rows.front()),
                       excel_row_number(grid, data_rows.back()));
  }
  if (header_row) {
    out += fmt::format(", títulos en la fila {}", excel_row_number(grid, *header_row));
  } else {
    out += ", sin fila de títulos";
  }
  if (id_column) {
    out += fmt::format("; cada fila se identifica por {}", column_label(grid, header_row, *id_column));
  }
  out += '\n';

  // Without focus, every column that holds a cell in the title row or a
  // data row; the others would report nothing.
  std::vector<std::size_t> columns;
  const auto data_grid_rows = rows_of(grid, data_rows);
  if (focus_columns) {
    columns = *focus_columns;
  } else {
    std::set<std::size_t> present;
    // Most rows hold the columns of the row before: those add nothing.
    const GridRow* last = nullptr;
    for (const GridRow* row : data_grid_rows) {
      if (last != nullptr && std::equal(row->cells.begin(), row->cells.end(), last->cells.begin(), last->cells.end(),
                                        [](const GridCell& a, const GridCell& b) { return a.column == b.column; })) {
        continue;
      }
      for (const auto& cell : row->cells) present.insert(static_cast<std::size_t>(cell.column));
      last = row;
    }
    if (header_row) {
      if (const GridRow* header = find_grid_row(grid, *header_row)) {
        for (const auto& cell : header->cells) present.insert(static_cast<std::size_t>(cell.column));
      }
    }
    columns.assign(present.begin(), present.end());
  }

  std::vector<std::string> empty_lines, titled_empty, error_lines, odd_lines, repeated_lines, number_lines;
  const auto row_ref = [&](std::size_t row) {
    return fmt::format("{}{}", excel_row_number(grid, row), row_id_note(id_column, grid, row));
  };

  // Every reviewed column's data rows are read once, row by row as the grid
  // lies in memory; each column then gets its findings in column order.
  std::vector<ColumnScan> scans(columns.size());
  for (std::size_t i = 0; i < data_rows.size(); ++i) {
    const std::size_t r = data_rows[i];
    const GridRow& row = *data_grid_rows[i];
    // The columns ascend, as the row's cells do: one walk along the row.
    std::size_t at = 0;
    for (std::size_t slot = 0; slot < columns.size(); ++slot) {
      const std::size_t c = columns[slot];
      ColumnScan& scan = scans[slot];
      while (at < row.cells.size() && row.cells[at].column < c) ++at;
      const CellValue cell = at < row.cells.size() && row.cells[at].column == c ? row.cells[at].cell : CellValue{};
      if (cell.is_empty()) {
        scan.add_empty(r);
      } else if (cell.is_text()) {
        const auto trimmed = sheet_text::trim(cell.text());
        if (trimmed.empty()) {
          scan.add_empty(r);
        } else if (const auto number = parse_number_text(cell.text())) {
          scan.add_number(*number);
        } else {
          scan.texts.push_back(
              {trimmed.data(), static_cast<std::uint32_t>(trimmed.size()), static_cast<std::uint32_t>(r)});
        }
      } else if (cell.is_number()) {
        scan.add_number(cell.number_value());
      } else if (cell.is_error()) {
        if (scan.error_lines.size() < kMaxErrorLines) {
          scan.error_lines.push_back(fmt::format("{}{} = {}{}", grid_column_letters(grid, c), excel_row_number(grid, r),
                                                 cell.text(), row_id_note(id_column, grid, r)));
        }
      }
    }
  }

  // The texts are all held while each column is grouped: without the
  // slack of their growth.
  for (auto& scan : scans) scan.texts.shrink_to_fit();
  for (std::size_t slot = 0; slot < columns.size(); ++slot) {
    const std::size_t c = columns[slot];
    const std::string label = column_label(grid, header_row, c);
    ColumnScan& scan = scans[slot];
    for (auto& line : scan.error_lines) error_lines.push_back(std::move(line));

    const std::size_t k = scan.empty_count;
    const std::size_t n = data_rows.size();
    if (k == n) {
      if (header_row && is_non_empty_cell(cell_at(grid, *header_row, c))) {
        titled_empty.push_back(label);
      }
      continue;
    }
    if (k > 0) {
      std::string rows_text;
      if (!focus_columns && k > limits.empty_rows_with_notes) {
        std::vector<std::uint64_t> numbers;
        numbers.reserve(std::min(k, plain_empty_rows));
        for (std::size_t i = 0; i < scan.empty_rows.size() && i < plain_empty_rows; ++i) {
          numbers.push_back(excel_row_number(grid, scan.empty_rows[i]));
        }
        rows_text = format_row_numbers(numbers, plain_empty_rows);
        if (k > plain_empty_rows) rows_text = fmt::format("{} y {} más", rows_text, k - plain_empty_rows);
      } else {
        std::vector<std::string> refs;
        for (std::size_t i = 0; i < std::min(k, limits.empty_rows_with_notes); ++i) {
          refs.push_back(row_ref(scan.empty_rows[i]));
        }
        rows_text = join(refs, ", ");
        if (focus_columns && k > limits.empty_rows_with_notes) {
          rows_text = fmt::format("{} y {} más", rows_text, k - limits.empty_rows_with_notes);
        }
      }
      empty_lines.push_back(fmt::format("- {}: {} de {} vacías → filas {}", label, k, n, rows_text));
    }

    const std::size_t non_empty = n - k;
    const std::size_t numbers = scan.number_count;
    const bool mostly_numbers = numbers * 10 >= non_empty * 8;
    if (numbers > 4 && mostly_numbers && !scan.texts.empty()) {
      std::vector<std::string> items;
      const std::size_t shown = std::min(scan.texts.size(), limits.texts_per_number_column);
      for (std::size_t i = 0; i < shown; ++i) {
        items.push_back(fmt::format("fila {}{} \"{}\"", excel_row_number(grid, scan.texts[i].row),
                                    row_id_note(id_column, grid, scan.texts[i].row),
                                    sheet_text::first_chars(scan.texts[i].text(), 40)));
      }
      const std::string rest =
          scan.texts.size() > shown ? fmt::format(" y {} más", scan.texts.size() - shown) : std::string{};
      odd_lines.push_back(fmt::format("- {} es de números pero tiene texto: {}{}", label, join(items, ", "), rest));
    }

    const std::string lowered_label = sheet_text::lower(label);
    if (label_has_any(lowered_label, {"mail", "correo"})) {
      std::vector<std::string> items;
      for (const auto& t : scan.texts) {
        if (items.size() >= limits.mails_per_column) break;
        // No address is longer than a few hundred bytes: the head of a long text is enough.
        if (t.text().substr(0, 1024).find('@') == std::string::npos) {
          items.push_back(
              fmt::format("fila {} \"{}\"", excel_row_number(grid, t.row), sheet_text::first_chars(t.text(), 40)));
        }
      }
      if (!items.empty()) {
        odd_lines.push_back(fmt::format("- {}: mails que no parecen válidos: {}", label, join(items, ", ")));
      }
    }

    if (scan.texts.size() >= 10 &&
        !label_has_any(lowered_label, {"tel", "direcc", "domicilio", "mail", "correo", "observ", "localidad",
                                       "municipio", "zona", "modalidad", "responsable", "institu"})) {
      // Keys view the cells' texts, or their lowered copies in `lowered`.
      std::vector<ValueGroup> groups;
      groups.reserve(scan.texts.size());
      FoldedTextIndex group_of;
      std::deque<std::string> lowered;
      // A text that many cells share (one shared string) is looked up once:
      // only such texts are remembered by where they lie.
      std::vector<const char*> places;
      places.reserve(scan.texts.size());
      for (const auto& t : scan.texts) places.push_back(t.text().data());
      std::sort(places.begin(), places.end());
      const auto shared_place = [&](const char* place) {
        const auto it = std::lower_bound(places.begin(), places.end(), place);
        return it + 1 != places.end() && *(it + 1) == place;
      };
      std::unordered_map<const char*, std::size_t> group_of_text;
      for (const auto& t : scan.texts) {
        const std::uint64_t row = excel_row_number(grid, t.row);
        const bool shared = shared_place(t.text().data());
        if (shared) {
          if (const auto seen = group_of_text.find(t.text().data()); seen != group_of_text.end()) {
            groups[seen->second].later_rows.push_back(row);
            continue;
          }
        }
        const bool ascii = std::all_of(t.text().begin(), t.text().end(),
                                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        const std::string_view key =
            ascii ? t.text() : std::string_view(lowered.emplace_back(sheet_text::lower(t.text())));
        // A column holds fewer texts than 2^32: max_range_cells bounds its rows.
        const auto [group, added] = group_of.insert(key, static_cast<std::uint32_t>(groups.size()));
        if (added) {
          groups.push_back({key, !ascii, row, {}});
        } else {
          groups[group].later_rows.push_back(row);
        }
        if (shared) group_of_text.emplace(t.text().data(), group);
      }
      const double ratio = static_cast<double>(groups.size()) / static_cast<double>(scan.texts.size());
      if (ratio > 0.85) {
        // Groups are already in the order of their first rows.
        std::vector<std::string> items;
        std::size_t repeated = 0;
        for (const auto& group : groups) {
          if (group.later_rows.empty()) continue;
          ++repeated;
          if (items.size() < limits.repeated_values) {
            std::vector<std::uint64_t> rows{group.first_row};
            rows.insert(rows.end(), group.later_rows.begin(), group.later_rows.end());
            items.push_back(fmt::format(
                "\"{}\" en filas {}",
                sheet_text::first_chars(group.lowered ? std::string(group.value) : sheet_text::lower(group.value), 40),
                format_row_numbers(rows, limits.rows_per_repeated_value)));
          }
        }
        if (repeated > 0) {
          const std::string rest = repeated > limits.repeated_values
                                       ? fmt::format(" y {} valores más", repeated - limits.repeated_values)
                                       : std::string{};
          repeated_lines.push_back(fmt::format("- {}: {}{}", label, join(items, "; "), rest));
        }
      }
    }

    if (numbers > 2 && mostly_numbers) {
      const double mean = scan.sum / static_cast<double>(numbers);
      number_lines.push_back(fmt::format("- {}: suma {}, promedio {}, mín {}, máx {} ({} valores)", label,
                                         number_text(scan.sum), number_text(mean), number_text(scan.low),
                                         number_text(scan.high), numbers));
    }
  }

  write_review_section(out, "celdas vacías", empty_lines, "ninguna");
  if (!titled_empty.empty()) {
    out += fmt::format("- columnas con título pero vacías enteras: {}\n", join(titled_empty, ", "));
  }
  if (error_lines.size() > limits.formula_errors) error_lines.resize(limits.formula_errors);
  write_review_section(out, "errores de fórmula", error_lines, "ninguno");
  write_review_section(out, "datos raros", odd_lines, "nada raro");
  write_review_section(out, "repetidos", repeated_lines, "nada repetido");
  if (!number_lines.empty()) {
    if (number_lines.size() > limits.number_lines) number_lines.resize(limits.number_lines);
    write_review_section(out, "números", number_lines, "");
  }
  return out;
}

}  // namespace velko
