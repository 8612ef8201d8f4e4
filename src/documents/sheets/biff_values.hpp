#pragma once
// Values stored the same way in the binary workbook formats (BIFF8 and BIFF12).

#include <cstdint>
#include <optional>

#include "documents/sheets/workbook.hpp"

namespace velko {

// An RK number: a 30-bit integer or the top of a double, optionally / 100.
double rk_value(std::uint32_t rk);

// The error kind of a cell's error byte, or none for a code no format uses.
std::optional<CellErrorKind> biff_error_kind(std::uint8_t code);

}  // namespace velko
