#pragma once
// Which number formats show a date or a time, shared by every reader.

#include <cstdint>
#include <optional>
#include <string_view>

#include "documents/sheets/workbook.hpp"

namespace velko::number_formats {

// The style of a format code, or none when it shows no date or time.
std::optional<SerialStyle> classify_code(std::string_view code);

// The style of one of the built-in format ids of Excel files.
std::optional<SerialStyle> classify_builtin(std::uint32_t id);

}  // namespace velko::number_formats
