/*
 * Decides from a paragraph's wording whether it is a heading and how high it ranks. The text is
 * trimmed and first passes refusals on length, letter count, dotted leaders and final punctuation.
 * What remains is tried as a keyword followed by a number or name, then as a numbered section,
 * then as a line in capitals, and the first match gives the level.
 */
#include "documents/heading_level.hpp"

#include <array>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "documents/unicode_text.hpp"

namespace velko {

namespace {

using documents::is_letter;
using documents::is_lower_case;
using documents::is_upper_case;
using documents::next_scalar;

// Keyword prefixes of the lowered text, tried in this order. Every one but
// "anexo" ends in a blank, so "Anexos I" is an annex and "Libros x" no book.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 14> kKeywordPrefixes = {{
    {"libro ", 1},
    {"parte ", 1},
    {"título ", 1},
    {"titulo ", 1},
    {"capítulo ", 2},
    {"capitulo ", 2},
    {"sección ", 2},
    {"seccion ", 2},
    {"anexo", 2},
    {"artículo ", 3},
    {"articulo ", 3},
    {"art. ", 3},
    {"cláusula ", 3},
    {"clausula ", 3},
}};

char32_t first_scalar(std::string_view text) {
  std::size_t at = 0;
  return text.empty() ? U'\0' : next_scalar(text, at);
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// "4", "12", "4.1", "2.3.1": runs of digits joined by single dots.
bool is_section_number(std::string_view number) {
  // "2.3.1" passes, while "10.11.12" is too long at eight characters. A dot needs a digit before
  // it and the last run can't be empty, so ".1", "1..2" and "4." fail.
  if (number.empty() || number.size() > 6) return false;
  std::size_t run = 0;
  for (const char c : number) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

}  // namespace

std::optional<std::uint8_t> heading_level(std::string_view input) {
  const std::string_view text = documents::trim_white_space(input);
  // The limits are in bytes, so an accented letter counts as two.
  if (text.size() < 4 || text.size() > 90) return std::nullopt;

  std::size_t letters = 0;
  std::size_t digits = 0;
  bool has_lower = false;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_scalar(text, at);
    if (is_letter(c)) {
      ++letters;
      has_lower = has_lower || is_lower_case(c);
    } else if (is_ascii_digit(c)) {
      ++digits;
    }
  }
  if (letters < 4) return std::nullopt;
  if (text.find("....") != std::string_view::npos) return std::nullopt;
  const char last = text.back();
  if (last == ',' || last == ':' || last == ';') return std::nullopt;
  const std::string lowered = documents::lower_case(text);
  for (const std::string_view refused : {" - título", " - titulo", "arts."}) {
    if (lowered.find(refused) != std::string::npos) return std::nullopt;
  }
  if (last == '.') return std::nullopt;

  const auto words = documents::split_white_space(text);
  // "Artículo 5" gives level 3, but "Parte de la obra" has a lower-case second word and goes on to
  // the later tests.
  if (is_upper_case(first_scalar(text)) && words.size() >= 2) {
    const char32_t second = first_scalar(words[1]);
    if (is_upper_case(second) || is_ascii_digit(second)) {
      for (const auto& [prefix, level] : kKeywordPrefixes) {
        if (lowered.starts_with(prefix)) return level;
      }
    }
  }

  // There is a first word, because at least four letters were found above.
  std::string_view number = words.front();
  while (!number.empty() && (number.back() == '.' || number.back() == ')')) number.remove_suffix(1);
  if (is_section_number(number) && words.size() <= 12) {
    return number.find('.') == std::string_view::npos ? std::uint8_t{2} : std::uint8_t{3};
  }

  // With 8 letters one digit passes (4 < 8) and two don't (8 < 8). A single word in capitals isn't
  // enough.
  if (!has_lower && 4 * digits < letters && words.size() >= 2 && lowered.find("isbn") == std::string::npos) {
    return std::uint8_t{1};
  }
  return std::nullopt;
}

}  // namespace velko
