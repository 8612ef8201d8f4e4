#include "documents/sheets/table_analysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "documents/sheets/folded_text_index.hpp"
#include "documents/sheets/sheet_text.hpp"

namespace velko {
namespace {

// The most of a cell's text a label or a note needs (60 characters at most),
// and the most of a title that is searched for words.
constexpr std::size_t kShownTextBytes = 1024;
constexpr std::size_t kTitleTextBytes = 64 * 1024;

// Standard floating-point syntax: sign, digits with an optional point, an
// optional exponent, or inf/infinity/nan in any case. No separators.
bool parses_as_float(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  // Only a short text can be one of the words; a long one is never lowered.
  if (s.size() - i <= 8) {
    const std::string rest = sheet_text::lower(s.substr(i));
    if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  }
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

bool is_title_like(const CellValue& cell) {
  if (!cell.is_text()) return false;
  const auto trimmed = sheet_text::trim(cell.text());
  return !trimmed.empty() && !parses_as_float(trimmed);
}

// Columns numbered in the order they are met. The rows of a table mostly
// share one layout, so a column is looked for first where the row before
// had it, at the same place among its cells.
class ColumnSlots {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The column's number, given one when it is new.
  std::size_t slot(std::size_t place, std::uint64_t column) {
    if (const std::size_t known = guess(place, column); known != kNone) return known;
    const auto [it, added] = slot_of_.try_emplace(column, columns_.size());
    if (added) columns_.push_back(column);
    remember(place, it->second);
    return it->second;
  }
  // The column's number, or kNone for a column never given one.
  std::size_t find(std::size_t place, std::uint64_t column) {
    if (const std::size_t known = guess(place, column); known != kNone) return known;
    const auto it = slot_of_.find(column);
    if (it == slot_of_.end()) return kNone;
    remember(place, it->second);
    return it->second;
  }
  std::uint64_t column(std::size_t slot) const { return columns_[slot]; }

 private:
  std::size_t guess(std::size_t place, std::uint64_t column) const {
    if (place < by_place_.size() && by_place_[place] != kNone && columns_[by_place_[place]] == column) {
      return by_place_[place];
    }
    return kNone;
  }
  void remember(std::size_t place, std::size_t slot) {
    if (place >= by_place_.size()) by_place_.resize(place + 1, kNone);
    by_place_[place] = slot;
  }

  std::vector<std::uint64_t> columns_;
  std::map<std::uint64_t, std::size_t> slot_of_;
  std::vector<std::size_t> by_place_;
};

// Ids compared as column_text_value would make them, without a copy for an
// ASCII text: its first 40 bytes as they lie in the cell, compared without
// regard to ASCII case. A text with other characters is lowered into
// `owned` first.
using IdSet = FoldedTextIndex;

std::optional<std::string_view> id_key(const CellValue& cell, std::deque<std::string>& owned);

// The first characters of a trimmed text lower-cased: a long text is cut
// before it is lower-cased (with room to spare, since lower-casing never
// shortens a text in characters), so a cell of megabytes costs no more
// than a short one.
std::string lowered_prefix(std::string_view trimmed, std::size_t count) {
  return sheet_text::first_chars(sheet_text::lower(sheet_text::first_chars(trimmed, count * 4 + 16)), count);
}

}  // namespace

const GridRow* find_grid_row(const CellGrid& grid, std::uint64_t row) {
  const auto it = std::lower_bound(grid.filled.begin(), grid.filled.end(), row,
                                   [](const GridRow& r, std::uint64_t wanted) { return r.index < wanted; });
  return it != grid.filled.end() && it->index == row ? &*it : nullptr;
}

CellValue cell_in_row(const GridRow& row, std::uint64_t column) {
  const auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                                   [](const GridCell& c, std::uint64_t wanted) { return c.column < wanted; });
  return it != row.cells.end() && it->column == column ? it->cell : CellValue{};
}

CellValue cell_at(const CellGrid& grid, std::size_t row, std::size_t column) {
  const GridRow* found = find_grid_row(grid, row);
  return found != nullptr ? cell_in_row(*found, column) : CellValue{};
}

std::size_t grid_width(const CellGrid& grid) { return static_cast<std::size_t>(grid.width); }

std::vector<const GridRow*> rows_of(const CellGrid& grid, const std::vector<std::size_t>& indices) {
  std::vector<const GridRow*> rows;
  rows.reserve(indices.size());
  auto at = grid.filled.begin();
  for (const auto index : indices) {
    while (at != grid.filled.end() && at->index < index) ++at;
    rows.push_back(at != grid.filled.end() && at->index == index ? &*at : nullptr);
  }
  return rows;
}

bool is_non_empty_cell(const CellValue& cell) {
  if (cell.is_empty()) return false;
  if (cell.is_text()) return !sheet_text::is_blank(cell.text());
  return true;
}

std::uint64_t excel_row_number(const CellGrid& grid, std::size_t row) { return grid.start_row + 1 + row; }

std::string grid_column_letters(const CellGrid& grid, std::size_t column) {
  return sheet_text::column_letters(grid.start_col + column);
}

std::optional<std::size_t> find_header_row(const CellGrid& grid) {
  std::optional<std::size_t> best;
  std::size_t best_count = 0;
  for (const auto& row : grid.filled) {
    if (row.index >= 30) break;
    std::size_t count = 0;
    for (const auto& cell : row.cells)
      if (is_title_like(cell.cell)) ++count;
    if (count >= 2 && count > best_count) {
      best = static_cast<std::size_t>(row.index);
      best_count = count;
    }
  }
  return best;
}

std::vector<std::size_t> collect_data_rows(const CellGrid& grid, std::optional<std::size_t> header_row) {
  std::vector<std::size_t> rows;
  const std::uint64_t first = header_row ? *header_row + 1 : 0;
  for (const auto& row : grid.filled) {
    if (row.index < first) continue;
    std::size_t filled = 0;
    for (const auto& cell : row.cells) {
      if (is_non_empty_cell(cell.cell) && ++filled >= 2) break;
    }
    if (filled >= 2) rows.push_back(static_cast<std::size_t>(row.index));
  }
  return rows;
}

std::string column_label(const CellGrid& grid, std::optional<std::size_t> header_row, std::size_t column) {
  std::string letters = grid_column_letters(grid, column);
  if (header_row) {
    const std::string title =
        sheet_text::first_chars(cell_text(cell_at(grid, *header_row, column), kShownTextBytes), 60);
    if (!title.empty()) return fmt::format("{} \"{}\"", letters, title);
  }
  return letters;
}

std::optional<std::string> column_text_value(const CellGrid& grid, std::size_t column, std::size_t row) {
  const CellValue cell = cell_at(grid, row, column);
  if (!cell.is_text()) return std::nullopt;
  const auto trimmed = sheet_text::trim(cell.text());
  if (trimmed.empty()) return std::nullopt;
  return lowered_prefix(trimmed, 40);
}

namespace {

std::optional<std::string_view> id_key(const CellValue& cell, std::deque<std::string>& owned) {
  if (!cell.is_text()) return std::nullopt;
  const auto trimmed = sheet_text::trim(cell.text());
  if (trimmed.empty()) return std::nullopt;
  const std::string_view head = trimmed.substr(0, 40);
  const bool ascii = std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return head;
  return owned.emplace_back(lowered_prefix(trimmed, 40));
}

}  // namespace

std::optional<std::size_t> choose_id_column(const CellGrid& grid, std::optional<std::size_t> header_row,
                                            const std::vector<std::size_t>& data_rows) {
  const auto rows = rows_of(grid, data_rows);
  // Row by row, as the grid lies in memory, over the columns that hold
  // cells only. Count first: a column failing the 80 % test builds no set.
  ColumnSlots slots;
  std::vector<std::size_t> counts;
  for (const GridRow* row : rows) {
    if (row == nullptr) continue;
    for (std::size_t place = 0; place < row->cells.size(); ++place) {
      const GridCell& cell = row->cells[place];
      if (!cell.cell.is_text() || sheet_text::trim(cell.cell.text()).empty()) continue;
      const std::size_t slot = slots.slot(place, cell.column);
      if (slot >= counts.size()) counts.resize(slot + 1, 0);
      ++counts[slot];
    }
  }
  // A candidate's distinct ids, and the share above which it identifies
  // rows: lower for a column titled as a name.
  struct Candidate {
    std::size_t column = 0;
    std::size_t count = 0;
    double threshold = 0.8;
    bool named = false;
    bool out = false;  // too many repeats seen to pass, whatever follows
    std::size_t repeats = 0;
    IdSet values;
  };
  std::vector<Candidate> candidates;
  std::vector<std::size_t> candidate_of(counts.size(), static_cast<std::size_t>(-1));
  for (std::size_t slot = 0; slot < counts.size(); ++slot) {
    if (counts[slot] * 10 < data_rows.size() * 8) continue;
    Candidate c;
    c.column = static_cast<std::size_t>(slots.column(slot));
    c.count = counts[slot];
    c.named = header_row &&
              sheet_text::lower(cell_text(cell_at(grid, *header_row, c.column), kTitleTextBytes)).find("nombre") !=
                  std::string::npos;
    if (c.named) c.threshold = 0.5;
    candidate_of[slot] = candidates.size();
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return std::nullopt;
  std::deque<std::string> owned;
  for (const GridRow* row : rows) {
    if (row == nullptr) continue;
    for (std::size_t place = 0; place < row->cells.size(); ++place) {
      const GridCell& cell = row->cells[place];
      const std::size_t slot = slots.find(place, cell.column);
      if (slot >= candidate_of.size() || candidate_of[slot] == static_cast<std::size_t>(-1)) continue;
      Candidate& c = candidates[candidate_of[slot]];
      if (c.out) continue;
      const auto v = id_key(cell.cell, owned);
      if (!v || c.values.insert(*v, 0).second) continue;
      // Even if every id still to come were new, the share could not pass.
      ++c.repeats;
      if (static_cast<double>(c.count - c.repeats) / static_cast<double>(c.count) <= c.threshold) {
        c.out = true;
        c.values = IdSet{};
      }
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.column < b.column; });
  std::optional<std::size_t> choice;
  double choice_score = 0.0;
  for (const auto& c : candidates) {
    if (c.out) continue;
    const double ratio = static_cast<double>(c.values.size()) / static_cast<double>(c.count == 0 ? 1 : c.count);
    const double score = c.named ? ratio + 1.0 : ratio;
    if (ratio > c.threshold && (!choice || score > choice_score)) {
      choice = c.column;
      choice_score = score;
    }
  }
  return choice;
}

std::string row_id_note(std::optional<std::size_t> id_column, const CellGrid& grid, std::size_t row) {
  if (!id_column) return {};
  const std::string text = sheet_text::first_chars(cell_text(cell_at(grid, row, *id_column), kShownTextBytes), 40);
  if (text.empty()) return {};
  return fmt::format(" ({})", text);
}

bool is_focus_word(std::string_view word) {
  static constexpr std::array<std::string_view, 16> stop_words = {
      "y",      "en",     "de",      "la",      "el",       "todo",    "vacios",  "vacias",
      "vacíos", "vacías", "errores", "columna", "columnas", "resumen", "totales", "duplicados"};
  return std::find(stop_words.begin(), stop_words.end(), word) == stop_words.end();
}

std::vector<std::string> collect_focus_words(std::string_view text) {
  std::vector<std::string> words;
  for (const auto piece : sheet_text::split_white_space(text)) {
    if (is_focus_word(piece)) words.emplace_back(piece);
  }
  return words;
}

std::optional<std::vector<std::size_t>> select_focus_columns(const CellGrid& grid,
                                                             std::optional<std::size_t> header_row,
                                                             std::string_view focus) {
  std::string lowered = sheet_text::lower(focus);
  for (char& c : lowered) {
    if (c == '"' || c == ',') c = ' ';
  }
  const auto words = collect_focus_words(lowered);
  if (words.empty()) return std::nullopt;
  // A column is chosen by its letters or by a word of its title: the
  // letters name columns directly, and only the header's cells have titles,
  // so the grid's width is never walked.
  std::set<std::size_t> selected;
  for (const auto& word : words) {
    if (word.empty() || word.size() > 3) continue;
    std::uint64_t index = 0;
    bool letters = true;
    for (const char c : word) {
      letters = letters && c >= 'a' && c <= 'z';
      index = index * 26 + static_cast<std::uint64_t>(c - 'a' + 1);
    }
    if (!letters || index == 0) continue;
    const std::uint64_t column = index - 1;
    if (column >= grid.start_col && column - grid.start_col < grid.width) {
      selected.insert(static_cast<std::size_t>(column - grid.start_col));
    }
  }
  if (header_row) {
    if (const GridRow* header = find_grid_row(grid, *header_row)) {
      for (const auto& cell : header->cells) {
        const std::string title = sheet_text::lower(cell_text(cell.cell, kTitleTextBytes));
        for (const auto& word : words) {
          if (word.size() >= 4 && title.find(word) != std::string::npos) {
            selected.insert(static_cast<std::size_t>(cell.column));
            break;
          }
        }
      }
    }
  }
  if (selected.empty()) return std::nullopt;
  return std::vector<std::size_t>(selected.begin(), selected.end());
}

std::optional<double> parse_number_text(std::string_view text) {
  std::string_view s = sheet_text::trim(text);
  bool currency = false;
  while (!s.empty() && s.front() == '$') {
    s.remove_prefix(1);
    currency = true;
  }
  s = sheet_text::trim(s);
  if (s.empty()) return std::nullopt;
  // Most texts are words: a visible ASCII character that no number holds
  // settles it before anything is copied. Other bytes may be white space.
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || sheet_text::is_white_space(byte)) continue;
    if ((c < '0' || c > '9') && c != '.' && c != ',' && c != '-') return std::nullopt;
  }
  std::string compact = sheet_text::remove_white_space(s);
  bool digit = false;
  std::size_t points = 0;
  bool comma = false;
  for (const char c : compact) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else if (c == ',') {
      comma = true;
    } else if (c != '-') {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  std::string number;
  if (comma) {
    for (const char c : compact) {
      if (c == ',') {
        number += '.';
      } else if (c != '.') {
        number += c;
      }
    }
  } else if (points >= 2) {
    for (const char c : compact) {
      if (c != '.') number += c;
    }
  } else {
    number = compact;
    // An amount of money written "$ 1.500" is fifteen hundred: with a
    // currency sign, one point followed by exactly three digits groups
    // thousands rather than starting decimals.
    const auto point = number.find('.');
    if (currency && points == 1 && number.size() - point == 4 && point > 0 && number[point - 1] >= '0' &&
        number[point - 1] <= '9') {
      number.erase(point, 1);
    }
  }
  // Only an optional leading minus, digits and at most one point remain.
  std::size_t i = number.empty() || number[0] != '-' ? 0 : 1;
  std::size_t digits = 0, seen_points = 0;
  for (std::size_t k = i; k < number.size(); ++k) {
    if (number[k] == '.') {
      ++seen_points;
    } else if (number[k] >= '0' && number[k] <= '9') {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || seen_points > 1) return std::nullopt;
  double value = 0.0;
  const char* begin = number.data();
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc{} || ptr != end) {
    if (ec == std::errc::result_out_of_range) return std::strtod(number.c_str(), nullptr);
    return std::nullopt;
  }
  return value;
}

}  // namespace velko
