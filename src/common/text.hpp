#pragma once
// Text helpers: UTF-8 checks and lossy decoding, UTF-16 conversion, Unicode
// case folding and counting, base64.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence by U+FFFD, as a lossy decoder does
// (one replacement per maximal ill-formed subpart).
std::string lossy_utf8(std::string_view bytes);
// Appends one code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
void append_lossy_utf8(std::string& out, std::string_view bytes);

// A name as a line of text for the model, with every character that would
// break the line or act on a terminal written as an escape (\n, \t, \r,
// \x1b for the other C0 controls and DEL, \u0085 for the C1 controls and
// the line and paragraph separators), so one name is always one line. The
// escape is one to one, so each shown name stands for one name: a
// backslash is shown doubled, and each byte of what is no UTF-8 as \xff.
std::string shown_name(std::string_view bytes);
// The name a shown name stands for: each escape `shown_name` writes read
// back. A backslash that starts none of them stays as written, so a text
// nobody escaped keeps its meaning.
std::string name_from_shown(std::string_view shown);

// UTF-16 code units of UTF-8 text; ill-formed bytes become U+FFFD.
std::u16string utf16_units(std::string_view utf8);
// UTF-16 code units as UTF-8; unpaired surrogates become U+FFFD.
std::string lossy_utf8_of_utf16(std::u16string_view units);

// Full Unicode lower-casing (ICU, root locale): "ẞ" -> "ß", "İ" -> "i̇".
std::string to_lower_unicode(std::string_view utf8);

// Number of Unicode scalar values in valid UTF-8 (ill-formed bytes count one
// each).
std::size_t scalar_count(std::string_view utf8);

// The first `count` scalar values of `utf8`.
std::string_view first_scalars(std::string_view utf8, std::size_t count);

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
std::string_view trim_blanks(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; blanks are not allowed.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Every byte but the RFC 3986 unreserved ones and those in `keep` as %XX.
std::string percent_encode(std::string_view text, std::string_view keep = {});
// "file:///..." with every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& path);

}  // namespace velko
