#pragma once
// Unicode White_Space in UTF-8 text: trimming and splitting.

#include <string>
#include <string_view>
#include <vector>

namespace velko {

bool is_unicode_white_space(char32_t c);

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string> split_at_white_space(std::string_view text);

// Lines split at line feeds (a carriage return before one belongs to the
// break), each trimmed of White_Space, empty lines dropped.
std::vector<std::string> collect_output_lines(std::string_view text);

}  // namespace velko
