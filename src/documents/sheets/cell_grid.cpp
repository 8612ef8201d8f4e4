#include "documents/sheets/cell_grid.hpp"

#include <fmt/format.h>

#include <cmath>

#include "documents/sheets/sheet_text.hpp"
#include "documents/sheets/table_sources.hpp"

namespace velko {

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    return fmt::format("{}", static_cast<std::int64_t>(value));
  }
  return fmt::format("{:.2f}", value);
}

std::string cell_text(const SheetCell& cell) {
  struct Visitor {
    std::string operator()(const SheetCell::Empty&) const { return {}; }
    std::string operator()(const SheetCell::Number& n) const { return number_text(n.value); }
    std::string operator()(const SheetCell::Text& t) const {
      std::string out;
      for (const auto piece : sheet_text::split_white_space(t.value)) {
        if (!out.empty()) out += ' ';
        out.append(piece);
      }
      return out;
    }
    std::string operator()(const SheetCell::Date& d) const { return d.value; }
    std::string operator()(const SheetCell::Bool& b) const { return b.value ? "VERDADERO" : "FALSO"; }
    std::string operator()(const SheetCell::Error& e) const { return e.value; }
  };
  return std::visit(Visitor{}, cell.value);
}

SheetCell text_to_cell(std::string text) {
  if (sheet_text::is_blank(text)) return SheetCell::empty();
  return SheetCell::text(std::move(text));
}

}  // namespace velko
