#pragma once
// Whether a paragraph reads as a heading, from its wording alone, and at
// which level (1 highest, 3 lowest).

#include <cstdint>
#include <optional>
#include <string_view>

namespace velko {

std::optional<std::uint8_t> heading_level(std::string_view text);

}  // namespace velko
