#pragma once
// Unicode white space and case helpers shared by the sheet code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velko::sheet_text {

bool is_white_space(char32_t code_point);

// Unicode White_Space removed at both ends.
std::string_view trim(std::string_view utf8);
bool is_blank(std::string_view utf8);

// The pieces between runs of Unicode white space; empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// The pieces between runs of white space joined by single blanks, as far as
// the first piece that reaches `max_bytes` (the whole text by default).
std::string join_white_space(std::string_view utf8, std::size_t max_bytes = static_cast<std::size_t>(-1));

// Every Unicode white-space character removed.
std::string remove_white_space(std::string_view utf8);

std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);

// Hashing and equality of texts without regard to ASCII case. An ASCII
// text then stands for its lower case as it lies, with no copy; a text
// already lowered holds no ASCII capitals, so it compares exactly with both.
struct AsciiFoldedHash {
  std::size_t operator()(std::string_view s) const;
};
struct AsciiFoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};

// The first `count` characters (Unicode scalar values), nothing added.
std::string first_chars(std::string_view utf8, std::size_t count);

// Spreadsheet letters of a 0-based column index: 0 A, 25 Z, 26 AA.
std::string column_letters(std::uint64_t index);

// Plain decimal with no separators.
std::string decimal(std::uint64_t value);

}  // namespace velko::sheet_text
