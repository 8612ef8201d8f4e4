#pragma once
// Values stored the same way in the binary workbook formats (BIFF8 and BIFF12).

#include <cstdint>
#include <optional>
#include <string_view>

#include "documents/sheets/workbook.hpp"

namespace velko {

// Little-endian numbers at `at`; 0 past the end of `bytes`.
inline std::uint16_t le16(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
inline std::uint32_t le32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return static_cast<std::uint32_t>(le16(bytes, at)) | (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

// An RK number: a 30-bit integer or the top of a double, optionally / 100.
double rk_value(std::uint32_t rk);

// The error kind of a cell's error byte, or none for a code no format uses.
std::optional<CellErrorKind> biff_error_kind(std::uint8_t code);

}  // namespace velko
