/*
 * Turns packed numbers and error bytes of binary workbooks into plain values.
 */
#include "documents/sheets/biff_values.hpp"

#include <cstring>

namespace velko {

// Bit 1 picks the integer form and bit 0 the division by 100. 0x134B has both set: 0x134B >> 2 is
// 1234, giving 12.34. 0x3FF00000 has neither and is the top half of 1.0.
double rk_value(std::uint32_t rk) {
  double value = 0.0;
  if (rk & 0x02) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, 8);
  }
  return (rk & 0x01) ? value / 100.0 : value;
}

std::optional<CellErrorKind> biff_error_kind(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return CellErrorKind::Null;
    case 0x07:
      return CellErrorKind::Div0;
    case 0x0F:
      return CellErrorKind::Value;
    case 0x17:
      return CellErrorKind::Ref;
    case 0x1D:
      return CellErrorKind::Name;
    case 0x24:
      return CellErrorKind::Num;
    case 0x2A:
      return CellErrorKind::NA;
    case 0x2B:
      return CellErrorKind::GettingData;
    default:
      return std::nullopt;
  }
}

}  // namespace velko
