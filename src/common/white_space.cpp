/*
 * Finds Unicode white space in UTF-8 text to trim it, split it into words or break it into lines.
 * The scanning functions step through the text one decoded scalar at a time and test each value
 * against a fixed set of code points. Line collection cuts at line feeds and relies on trimming
 * for the rest.
 */
#include "common/white_space.hpp"

#include <cstddef>
#include <cstdint>

namespace velko {
namespace {

// Decodes the scalar at `at` and its length; ill-formed bytes count as one
// non-space character each, which is all the callers need.
struct Scalar {
  char32_t value;
  std::size_t length;
};

// Needs `at` below text.size(). The length returned is at least 1, so the callers' loops always
// advance. For example, E3 80 80 starts with value 3 and takes two continuation bytes: 3, then
// 0xC0, then 0x3000, length 3.
Scalar decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return {0xFFFD, 1};
  }
  // Must come before the loop, which would otherwise read past the end of a truncated sequence.
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(at + i) & 0x3Fu);
  }
  return {value, length};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into `text` and lives no longer than its storage. Input of white space
// alone gives an empty view, since `end` starts at `begin`.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Scalar s = decode_at(text, begin);
    if (!is_unicode_white_space(s.value)) break;
    begin += s.length;
  }
  // Scan forward so multi-byte spaces at the end are found without decoding
  // backwards; remember where the last non-space scalar ended.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Scalar s = decode_at(text, at);
    at += s.length;
    if (!is_unicode_white_space(s.value)) end = at;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Scalar s = decode_at(text, at);
    if (is_unicode_white_space(s.value)) {
      // Equal positions mean a leading or repeated space, so no piece is added: " a  b" gives "a"
      // and "b".
      if (at > start) pieces.emplace_back(text.substr(start, at - start));
      start = at + s.length;
    }
    at += s.length;
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::vector<std::string> collect_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    // Without a line feed `feed` is npos, and substr then takes the whole remainder as the last
    // line.
    const std::string_view line = text.substr(0, feed);
    if (auto trimmed = trim_white_space(line); !trimmed.empty()) lines.emplace_back(trimmed);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace velko
