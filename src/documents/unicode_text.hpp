#pragma once
// Unicode character tests and white-space handling for document text:
// White_Space, Alphabetic, Uppercase and Lowercase as Unicode defines them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velko::documents {

bool is_white_space(char32_t c);
bool is_letter(char32_t c);
bool is_upper_case(char32_t c);
bool is_lower_case(char32_t c);

// Decodes the scalar at `at` and moves `at` past it; an ill-formed byte
// reads as U+FFFD and advances by one.
char32_t next_scalar(std::string_view text, std::size_t& at);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing, without the library call for ASCII text.
std::string lower_case(std::string_view text);

// The pieces between runs of Unicode white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);
std::size_t count_words(std::string_view text);

// The pieces joined by single blanks: runs become one space, ends go.
std::string collapse_white_space(std::string_view text);

}  // namespace velko::documents
