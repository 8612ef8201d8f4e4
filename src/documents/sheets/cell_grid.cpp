/*
 * Holds a sheet's cells compactly and turns them into text or back into full cells. Rows enter
 * through push_row, which drops empty cells and packs the others with hold. A packed text is a
 * pointer and a length, so its characters must stay alive elsewhere: GridTexts either keeps the
 * memory's owner or copies them into its own pool. Packed cells are therefore valid only as long
 * as that store. dense_rows goes the other way and fills the gaps with empty cells again.
 */
#include "documents/sheets/cell_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_sources.hpp"
#include "documents/sheets/text_pool.hpp"

namespace velko {

// Whole numbers below 1e15 in size print without decimals, and that bound also keeps the cast
// within int64. The rest get two decimals: 3.0 gives "3", 2.5 gives "2.50", 0.001 gives "0.00".
std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  return fmt::format("{:.2f}", value);
}

// `max_bytes` reaches only the text case; the other kinds ignore it. The overload for packed cells
// must give the same text for the same cell, so change both together.
std::string cell_text(const SheetCell& cell, std::size_t max_bytes) {
  struct Visitor {
    std::size_t max_bytes;
    std::string operator()(const SheetCell::Empty&) const { return {}; }
    std::string operator()(const SheetCell::Number& n) const { return number_text(n.value); }
    std::string operator()(const SheetCell::Text& t) const { return sheet_text::join_white_space(t.value, max_bytes); }
    std::string operator()(const SheetCell::Date& d) const { return d.value.str(); }
    std::string operator()(const SheetCell::Bool& b) const { return b.value ? "VERDADERO" : "FALSO"; }
    std::string operator()(const SheetCell::Error& e) const { return e.value.str(); }
  };
  return std::visit(Visitor{max_bytes}, cell.value);
}

std::string cell_text(const CellValue& cell, std::size_t max_bytes) {
  switch (cell.tag()) {
    case CellValue::number_tag:
      return number_text(cell.number_value());
    case CellValue::text_tag:
      return sheet_text::join_white_space(cell.text(), max_bytes);
    case CellValue::date_tag:
    case CellValue::error_tag:
      return std::string(cell.text());
    case CellValue::bool_tag:
      return cell.bool_value() ? "VERDADERO" : "FALSO";
    default:
      return {};
  }
}

CellValue CellValue::number(double value) {
  CellValue out;
  out.meta_ = number_tag;
  std::memcpy(out.payload_, &value, sizeof value);
  return out;
}

CellValue CellValue::boolean(bool value) {
  CellValue out;
  out.meta_ = bool_tag;
  out.payload_[0] = value ? 1 : 0;
  return out;
}

// Stores the address, not the characters: `text` must outlive the cell. The tag takes the low
// three bits of meta_ and the byte length the rest, so a text of 5 bytes adds 5 << 3 = 40 to its
// tag. Longer texts are cut at kMaxTextBytes.
CellValue CellValue::with_text(Tag tag, std::string_view text) {
  CellValue out;
  const std::size_t size = std::min(text.size(), kMaxTextBytes);
  out.meta_ = static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(size << 3);
  const char* data = text.data();
  std::memcpy(out.payload_, &data, sizeof data);
  return out;
}

double CellValue::number_value() const {
  double value = 0.0;
  if (is_number()) std::memcpy(&value, payload_, sizeof value);
  return value;
}

// The tag check comes first because a number's or boolean's payload is not an address.
std::string_view CellValue::text() const {
  if (!is_text() && !is_date() && !is_error()) return {};
  const char* data = nullptr;
  std::memcpy(&data, payload_, sizeof data);
  return {data, meta_ >> 3};
}

SheetCell CellValue::to_cell() const {
  switch (tag()) {
    case number_tag:
      return SheetCell::number(number_value());
    case text_tag:
      return SheetCell::text(std::string(text()));
    case date_tag:
      return SheetCell::date(SharedText(text()));
    case bool_tag:
      return SheetCell::boolean(bool_value());
    case error_tag:
      return SheetCell::error(SharedText(text()));
    default:
      return SheetCell::empty();
  }
}

// Texts, dates and errors compare by content, so equal texts at different addresses match. A NaN
// number differs even from itself.
bool operator==(const CellValue& a, const CellValue& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case CellValue::number_tag:
      return a.number_value() == b.number_value();
    case CellValue::bool_tag:
      return a.bool_value() == b.bool_value();
    case CellValue::empty_tag:
      return true;
    default:
      return a.text() == b.text();
  }
}

// What keeps the characters behind packed cells alive. The set orders holders by ownership, so
// many texts from one owner cost a single entry.
struct GridTexts::Store {
  std::set<std::shared_ptr<const void>, std::owner_less<>> holders;
  std::shared_ptr<const void> last;  // the holder met last, where the next text looks first
  TextPool own;
};

// Made at first use, so own_bytes must allow for a null store_.
GridTexts::Store& GridTexts::store() {
  if (!store_) store_ = std::make_shared<Store>();
  return *store_;
}

std::string_view GridTexts::adopt(const SharedText& text) {
  if (text.empty()) return {};
  // A text no other handle holds costs less copied than kept with its holder.
  if (!text.is_shared()) return own(text);
  Store& s = store();
  // Most texts of a sheet lie in one pool: the last holder is met again.
  if (!s.last || !text.held_by(s.last)) keep_holder(text.holder());
  return text;
}

// `text` must lie in memory that `holder` keeps alive, since it is returned as it came, without a
// copy.
std::string_view GridTexts::keep(const std::shared_ptr<const void>& holder, std::string_view text) {
  if (text.empty()) return {};
  Store& s = store();
  // Neither pointer ordering before the other means both share one owner, even if they point to
  // different places in it.
  if (!s.last || s.last.owner_before(holder) || holder.owner_before(s.last)) keep_holder(holder);
  return text;
}

void GridTexts::keep_holder(std::shared_ptr<const void> holder) {
  Store& s = store();
  // Insert the copy first: the move on the next step leaves `holder` empty.
  s.holders.insert(holder);
  s.last = std::move(holder);
}

// The view goes into packed cells, so the pool's characters must stay in place while later texts
// are added.
std::string_view GridTexts::own(std::string_view text) {
  if (text.empty()) return {};
  TextPool& pool = store().own;
  return pool.at(pool.add(text));
}

// Counts the copied texts and their entries, not the memory kept alive through holders.
std::size_t GridTexts::own_bytes() const {
  return store_ ? store_->own.bytes() + store_->own.size() * TextPool::kEntryBytes : 0;
}

CellValue CellGrid::hold(const SheetCell& cell) {
  struct Visitor {
    GridTexts& texts;
    CellValue operator()(const SheetCell::Empty&) const { return {}; }
    CellValue operator()(const SheetCell::Number& n) const { return CellValue::number(n.value); }
    CellValue operator()(const SheetCell::Text& t) const {
      return CellValue::with_text(CellValue::text_tag, texts.adopt(t.value));
    }
    CellValue operator()(const SheetCell::Date& d) const {
      return CellValue::with_text(CellValue::date_tag, texts.adopt(d.value));
    }
    CellValue operator()(const SheetCell::Bool& b) const { return CellValue::boolean(b.value); }
    CellValue operator()(const SheetCell::Error& e) const {
      return CellValue::with_text(CellValue::error_tag, texts.adopt(e.value));
    }
  };
  return std::visit(Visitor{texts}, cell.value);
}

CellGrid::CellGrid(std::vector<std::vector<SheetCell>> rows, std::uint64_t first_row, std::uint64_t first_col)
    : start_row(first_row), start_col(first_col) {
  for (auto& row : rows) push_row(std::move(row));
}

// Empty cells still count towards the width, and an empty row still takes up a height, though
// neither is stored. Pushing {a, empty}, {empty}, {b} into an empty grid gives width 2, height 3
// and filled rows with index 0 and 2.
void CellGrid::push_row(std::vector<SheetCell> cells) {
  width = std::max<std::uint64_t>(width, cells.size());
  GridRow row{height++, {}};
  for (std::size_t j = 0; j < cells.size(); ++j) {
    if (!cells[j].is_empty()) row.cells.push_back(GridCell{static_cast<std::uint32_t>(j), hold(cells[j])});
  }
  if (!row.cells.empty()) filled.push_back(std::move(row));
}

// Indexes are relative to the grid, so start_row and start_col play no part. The result takes
// height times width cells however few are filled.
std::vector<std::vector<SheetCell>> dense_rows(const CellGrid& grid) {
  std::vector<std::vector<SheetCell>> rows(grid.height, std::vector<SheetCell>(grid.width, SheetCell::empty()));
  for (const auto& row : grid.filled) {
    for (const auto& cell : row.cells) rows[row.index][cell.column] = cell.cell.to_cell();
  }
  return rows;
}

// Blank text becomes an empty cell, which push_row then leaves out; other text keeps its white
// space.
SheetCell text_to_cell(std::string text) {
  if (sheet_text::is_blank(text)) return SheetCell::empty();
  return SheetCell::text(std::move(text));
}

}  // namespace velko
