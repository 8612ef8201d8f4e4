/*
 * Packs cell values into small uniform records and turns them into a range with known bounds. A
 * value enters through add, add_text or add_shared, which settle its kind and where its text lies,
 * then through place, which charges the read budget and notes whether cells still come in order.
 * finish sorts only if needed and moves cells and texts out together, since a text cell holds just
 * an index into one of three stores. SheetRange::value unpacks a record again. Once the budget
 * runs out, over_budget_ stays set and no more cells are kept.
 */
#include "documents/sheets/range_builder.hpp"

#include <algorithm>
#include <bit>

#include "common/read_budget.hpp"

namespace velko {

RangeError budget_range_error() { return RangeError{std::string(kReadBudgetText), true}; }

// Undoes the packing in RangeBuilder::add, so the two must agree on what payload means for each
// kind: 2.5 is stored as its bit pattern and comes back exactly, where a conversion to an integer
// would lose the fraction.
CellData SheetRange::value(const RangeCell& cell) const {
  switch (cell.kind) {
    case RangeCell::Kind::integer:
      return std::bit_cast<std::int64_t>(cell.payload);
    case RangeCell::Kind::number:
      return std::bit_cast<double>(cell.payload);
    case RangeCell::Kind::boolean:
      return cell.payload != 0;
    case RangeCell::Kind::serial:
      return DateTimeSerial{std::bit_cast<double>(cell.payload), cell.date1904, cell.style};
    case RangeCell::Kind::error:
      return static_cast<CellErrorKind>(cell.payload);
    case RangeCell::Kind::text:
    case RangeCell::Kind::iso_date_time:
    case RangeCell::Kind::iso_duration: {
      SharedText text = cell.source == RangeCell::Source::held
                            ? texts.held[cell.payload]
                            : SharedText::pooled(text_holder(cell), this->text(cell));
      if (cell.kind == RangeCell::Kind::iso_date_time) return IsoDateTimeText{std::move(text)};
      if (cell.kind == RangeCell::Kind::iso_duration) return IsoDurationText{std::move(text)};
      return text;
    }
    case RangeCell::Kind::empty:
      break;
  }
  return std::monostate{};
}

// The view borrows its characters; text_holder gives what keeps them alive. An index means nothing
// without its source, as 3 may name a different text in each store.
std::string_view SheetRange::text(const RangeCell& cell) const {
  const auto index = static_cast<std::uint32_t>(cell.payload);
  switch (cell.source) {
    case RangeCell::Source::shared:
      return texts.shared->at(index);
    case RangeCell::Source::own:
      return texts.own->at(index);
    case RangeCell::Source::held:
      return texts.held[index];
  }
  return {};
}

std::shared_ptr<const void> SheetRange::text_holder(const RangeCell& cell) const {
  switch (cell.source) {
    case RangeCell::Source::shared:
      return texts.shared;
    case RangeCell::Source::own:
      return texts.own;
    case RangeCell::Source::held:
      return texts.held[cell.payload].holder();
  }
  return {};
}

RangeBuilder::RangeBuilder(std::shared_ptr<const TextPool> shared) { texts_.shared = std::move(shared); }

// A text with no other handle is copied into the range's own pool; one that has others, such as a
// repeated cell's, is stored once as a handle. An empty text has no holder and takes the first
// path.
std::uint64_t RangeBuilder::text_index(const SharedText& text, RangeCell::Source& source) {
  if (!text.is_shared()) {
    if (!charge_read_budget(TextPool::kEntryBytes)) over_budget_ = true;
    source = RangeCell::Source::own;
    if (!texts_.own) texts_.own = std::make_shared<TextPool>();
    return texts_.own->add(text);
  }
  // Held, the text keeps its place: its address names it for the others.
  source = RangeCell::Source::held;
  // The handle kept in held also stops the address from being freed and reused by another text,
  // which would make the key wrong. Ten cells showing one such text add one entry and share its
  // index.
  const auto [it, added] = held_index_.try_emplace(text.identity(), static_cast<std::uint32_t>(texts_.held.size()));
  if (added) texts_.held.push_back(text);
  return it->second;
}

bool RangeBuilder::add(std::uint64_t row, std::uint64_t column, const CellData& value) {
  if (over_budget_) return false;
  RangeCell cell{row, column};
  struct Visitor {
    RangeBuilder& builder;
    RangeCell& cell;
    void operator()(std::monostate) const {}
    void operator()(std::int64_t v) const {
      cell.kind = RangeCell::Kind::integer;
      cell.payload = std::bit_cast<std::uint64_t>(v);
    }
    void operator()(double v) const {
      cell.kind = RangeCell::Kind::number;
      cell.payload = std::bit_cast<std::uint64_t>(v);
    }
    void operator()(const SharedText& v) const {
      cell.kind = RangeCell::Kind::text;
      cell.payload = builder.text_index(v, cell.source);
    }
    void operator()(bool v) const {
      cell.kind = RangeCell::Kind::boolean;
      cell.payload = v ? 1 : 0;
    }
    void operator()(const DateTimeSerial& v) const {
      cell.kind = RangeCell::Kind::serial;
      cell.payload = std::bit_cast<std::uint64_t>(v.serial);
      cell.style = v.style;
      cell.date1904 = v.date1904;
    }
    void operator()(const IsoDateTimeText& v) const {
      cell.kind = RangeCell::Kind::iso_date_time;
      cell.payload = builder.text_index(v.text, cell.source);
    }
    void operator()(const IsoDurationText& v) const {
      cell.kind = RangeCell::Kind::iso_duration;
      cell.payload = builder.text_index(v.text, cell.source);
    }
    void operator()(CellErrorKind v) const {
      cell.kind = RangeCell::Kind::error;
      cell.payload = static_cast<std::uint64_t>(v);
    }
  };
  // Returns before the visit, so an empty value costs no budget and does not stretch the bounds.
  if (std::holds_alternative<std::monostate>(value)) return true;
  std::visit(Visitor{*this, cell}, value);
  if (over_budget_) return false;
  return place(cell);
}

bool RangeBuilder::add_shared(std::uint64_t row, std::uint64_t column, std::uint64_t index) {
  if (over_budget_) return false;
  // An index past the pool is skipped with true, so the reader goes on: with 5 strings, 0 to 4 are
  // valid and 5 leaves no cell.
  if (!texts_.shared || index >= texts_.shared->size()) return true;
  RangeCell cell{row, column, index};
  cell.kind = RangeCell::Kind::text;
  cell.source = RangeCell::Source::shared;
  return place(cell);
}

bool RangeBuilder::place(RangeCell cell) {
  // Compares with the previous cell alone, so a row returned to later is charged again: cells in
  // rows 1, 2, 1 pay for three rows.
  const bool new_row = cells_.empty() || cells_.back().row != cell.row;
  if (!charge_read_budget(kCellBudgetCost + (new_row ? kRowBudgetCost : 0))) {
    over_budget_ = true;
    return false;
  }
  if (!cells_.empty()) {
    const auto& last = cells_.back();
    // An equal column counts as out of order too, which sends adjacent duplicates through the
    // merging in finish.
    if (cell.row < last.row || (cell.row == last.row && cell.column <= last.column)) ordered_ = false;
  }
  cells_.push_back(cell);
  return true;
}

bool RangeBuilder::add_text(std::uint64_t row, std::uint64_t column, std::string text) {
  if (over_budget_) return false;
  if (!charge_read_budget(text.size() + TextPool::kEntryBytes)) {
    over_budget_ = true;
    return false;
  }
  if (!texts_.own) texts_.own = std::make_shared<TextPool>();
  RangeCell cell{row, column, texts_.own->add(text)};
  cell.kind = RangeCell::Kind::text;
  cell.source = RangeCell::Source::own;
  return place(cell);
}

std::expected<SheetRange, RangeError> RangeBuilder::finish() && {
  if (over_budget_) return std::unexpected(budget_range_error());
  SheetRange range;
  if (cells_.empty()) return range;
  if (!ordered_) {
    // A later value at the same place wins: stable order, then the last of each place kept.
    std::stable_sort(cells_.begin(), cells_.end(), [](const RangeCell& a, const RangeCell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    std::deque<RangeCell> unique;
    for (auto& cell : cells_) {
      if (!unique.empty() && unique.back().row == cell.row && unique.back().column == cell.column) {
        unique.back() = cell;
      } else {
        unique.push_back(cell);
      }
    }
    cells_ = std::move(unique);
  }
  range.first_row = cells_.front().row;
  range.last_row = cells_.back().row;
  range.first_col = cells_.front().column;
  range.last_col = cells_.front().column;
  // The order is by row first, so the end cells give the row bounds but columns need a full scan:
  // cells at (2, 5) and (4, 1) span rows 2 to 4 and columns 1 to 5.
  for (const auto& cell : cells_) {
    range.first_col = std::min(range.first_col, cell.column);
    range.last_col = std::max(range.last_col, cell.column);
  }
  // Both bounds are inclusive, hence the added one. A span of all 64-bit values wraps to 0, so
  // zero is refused below, and dividing the limit by width avoids a product that could overflow.
  const std::uint64_t height = range.last_row - range.first_row + 1;
  const std::uint64_t width = range.last_col - range.first_col + 1;
  // Only the cells present are held, but the range is still refused past
  // the limit: the renderers and the review walk its rows and columns.
  if (height == 0 || width == 0 || height > max_range_cells / width) {
    return std::unexpected(RangeError{std::string(range_too_large_text), true});
  }
  range.cells = std::move(cells_);
  range.texts = std::move(texts_);
  return range;
}

}  // namespace velko
