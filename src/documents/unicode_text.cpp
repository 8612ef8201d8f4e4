/*
 * Trimming, splitting, counting and collapsing here walk UTF-8 text with `next_scalar` and ask
 * `is_white_space` about each scalar, so they agree on where a word ends. An ill-formed byte
 * decodes to U+FFFD, which is not white space, so damaged bytes count as word content. Nothing is
 * shared between calls. The views returned point into the caller's text, which must outlive them.
 */
#include "documents/unicode_text.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "common/text.hpp"

namespace velko::documents {

bool is_white_space(char32_t c) {
  // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return; with the blank
  // they are all of White_Space below 0x80, so ICU is not asked.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}
bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}
bool is_upper_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c)) != 0;
}
bool is_lower_case(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c)) != 0;
}

// `at` must be below `text.size()`, as the first byte is read unchecked. Every path advances `at`,
// which is what ends the callers' loops.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    ++at;
    return byte;
  }
  // Length and lowest value of the sequence a lead byte opens.
  std::size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  // C0 and C1 could only open overlong forms of ASCII, and F5 upwards would pass U+10FFFF; they
  // end in the last branch with stray continuation bytes.
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    value = byte & 0x1Fu;
    lowest = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    value = byte & 0x0Fu;
    lowest = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    value = byte & 0x07u;
    lowest = 0x10000;
  } else {
    ++at;
    return U'\uFFFD';
  }
  // A sequence cut off by the end of the text gives one U+FFFD for each of its bytes.
  if (text.size() - at < length) {
    ++at;
    return U'\uFFFD';
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return U'\uFFFD';
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3Fu);
  }
  // Overlong forms and surrogates have well-shaped bytes and show only in the value: E0 80 AF
  // gives 0x2F, below 0x800.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return U'\uFFFD';
  }
  at += length;
  return value;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const char32_t c = next_scalar(text, probe);
    // The scalar must end exactly at `end`. In a blank followed by a stray 0x80, the step back
    // lands on the blank, but decoding stops one byte short, so the stray byte is kept.
    if (probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(text) : to_lower_unicode(text);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t piece_start = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t here = at;
    const char32_t c = next_scalar(text, at);
    if (is_white_space(c)) {
      if (piece_start != std::string_view::npos) {
        pieces.push_back(text.substr(piece_start, here - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = here;
    }
  }
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool inside = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const bool blank = is_white_space(next_scalar(text, at));
    // A word counts at its first scalar, so the result equals the number of pieces
    // `split_white_space` gives.
    if (!blank && !inside) ++words;
    inside = !blank;
  }
  return words;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t here = at;
    const char32_t c = next_scalar(text, at);
    if (is_white_space(c)) {
      // A blank is only noted here and written once more text follows, so those at the end vanish;
      // an empty `out` drops those at the start.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // The source bytes are copied, not the decoded scalar, so an ill-formed byte passes through
    // unchanged.
    out.append(text.substr(here, at - here));
  }
  return out;
}

}  // namespace velko::documents
