/*
 * Handles white space, letter case and column names for cell texts in UTF-8. The functions that
 * trim, split, join or strip share next_code_point and is_white_space, so they agree on what a
 * space is and pass over ill-formed bytes instead of failing. trim and split_white_space return
 * views into the caller's text, which has to outlive them. AsciiFoldedHash and AsciiFoldedEqual
 * rest on the same fold and belong together in one table.
 */
#include "documents/sheets/sheet_text.hpp"

#include <algorithm>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "common/text.hpp"

namespace velko::sheet_text {
namespace {

// Decodes the code point at `i` and advances; ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  // ICU's macros count in int32_t, so the text must be shorter than 2^31 bytes.
  const auto length = static_cast<std::int32_t>(s.size());
  auto offset = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // Needs offset < length, and moves on at least one byte even when ill-formed, which is what ends
  // the callers' loops.
  U8_NEXT(bytes, offset, length, c);
  i = static_cast<std::size_t>(offset);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

bool is_white_space(char32_t code_point) {
  // ASCII is answered here, without a call into ICU: the space and the controls from tab to
  // carriage return.
  if (code_point < 0x80) {
    return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
  }
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

std::string_view trim(std::string_view s) {
  // Most cells start and end with a visible ASCII character: nothing to
  // remove, and no need to decode what lies between.
  const auto visible_ascii = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && !is_white_space(byte);
  };
  if (s.empty() || (visible_ascii(s.front()) && visible_ascii(s.back()))) return s;
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  // Decoding only goes forward, so the end is found by remembering where the last visible
  // character stopped: " a b " gives begin 1, end 4. In a text of white space alone, begin reaches
  // the size and the result is empty.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (!is_white_space(next_code_point(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t here = i;
    if (is_white_space(next_code_point(s, i))) {
      if (here > start) pieces.push_back(s.substr(start, here - start));
      start = i;
    }
  }
  if (s.size() > start) pieces.push_back(s.substr(start));
  return pieces;
}

// Turns each run of white space into one space and drops it at both ends. max_bytes decides when
// to stop taking pieces and is no exact cut: with 5, "abc  defg" gives "abc defg", 8 bytes,
// because only 3 were held when the last piece was taken.
std::string join_white_space(std::string_view s, std::size_t max_bytes) {
  std::string out;
  std::size_t start = 0;
  const auto take = [&](std::size_t end) {
    if (end <= start) return;
    if (!out.empty()) out += ' ';
    out.append(s.substr(start, end - start));
  };
  for (std::size_t i = 0; i < s.size() && out.size() < max_bytes;) {
    const std::size_t here = i;
    if (is_white_space(next_code_point(s, i))) {
      take(here);
      start = i;
    } else if (i - start >= max_bytes) {
      // One piece longer than the limit: cut at a character boundary.
      take(i);
      return out;
    }
  }
  // The last piece has no white space after it to close it; after trailing white space, start
  // equals the size and nothing is added.
  if (out.size() < max_bytes) take(s.size());
  return out;
}

std::string remove_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Copies the original bytes, so ill-formed ones stay as they were and don't become U+FFFD.
    const std::size_t here = i;
    if (!is_white_space(next_code_point(s, i))) out.append(s.substr(here, i - here));
  }
  return out;
}

std::string lower(std::string_view s) { return to_lower_unicode(s); }

namespace {
// Changes A to Z alone. Accented letters keep their case, which is why review_sheet lowers
// non-ASCII texts before using them as keys.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::size_t AsciiFoldedHash::operator()(std::string_view s) const {
  std::uint64_t h = 1469598103934665603ULL;
  // Hashes the folded bytes, so "Ana" and "ANA" get the same hash, as AsciiFoldedEqual calls them
  // equal.
  for (const char c : s) h = (h ^ static_cast<unsigned char>(fold(c))) * 1099511628211ULL;
  return static_cast<std::size_t>(h);
}

bool AsciiFoldedEqual::operator()(std::string_view a, std::string_view b) const {
  // Sizes go first: this form of std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Plain ASCII skips ICU. Other text goes through lossy_utf8 first, and that input comes back
// unchanged in case if ICU reports an error.
std::string upper(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  const std::string input = lossy_utf8(s);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return input;
  // Uppercasing can lengthen a text: U+0390 goes from 2 bytes to 6. A result that still didn't fit
  // would set a failure status and return the input.
  std::string out(input.size() * 3 + 4, '\0');
  const auto written = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<std::int32_t>(out.size()), input.data(),
                                            static_cast<std::int32_t>(input.size()), &status);
  if (U_FAILURE(status) || written < 0) return input;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string first_chars(std::string_view s, std::size_t count) { return std::string(first_scalars(s, count)); }

// The inverse of column_index. Letters come out last to first, and the 1 is taken off because no
// letter stands for zero: 27 gives 'B', then 27 / 26 - 1 = 0 gives 'A', so "AB".
std::string column_letters(std::uint64_t index) {
  std::string letters;
  std::uint64_t n = index;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    n = n / 26 - 1;
  }
  return letters;
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace velko::sheet_text
