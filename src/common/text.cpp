/*
 * Checks, repairs, escapes and encodes text byte by byte, without regard to the locale. The
 * functions that walk UTF-8 share one step, utf8_sequence, which measures the sequence at an index
 * or says how long its ill-formed part is, and they advance by the answer. shown_name and
 * name_from_shown are a pair: the second undoes the escapes the first writes, so a change to one
 * needs the same change in the other. The base64 functions share one alphabet in both directions.
 */
#include "common/text.hpp"

#include <array>

namespace velko {
namespace {

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed;
// `bad_length` gets the length of the maximal ill-formed subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  bad_length = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte alone, narrowed after four leads: E0 and F0 raise the low bound to
  // shut out overlong forms, ED lowers the high one to shut out surrogates, and F4 lowers it to
  // stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF start no sequence; bad_length stays 1, so a
    // caller skips just that byte.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // Grows with each accepted byte. E2 82 41 fails at k = 2 with bad_length 2, so E2 82 is one
    // ill-formed part and 41 is read afresh as a letter.
    bad_length = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the branches below only meet encodable values.
  // U+20AC, for example, takes the three-byte branch and gives E2 82 AC.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The ill-formed length is at least 1, so the loop always moves forward.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
}

namespace {

// Writes the highest digit first: for two digits the shift runs 4, 0, and 0x1B gives "1b". Bits
// above the requested digits are dropped.
void append_hex(std::string& out, unsigned value, int digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string shown_name(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i, bad);
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Read only when the sequence has a second byte, which keeps the index inside the text; 0
    // matches neither of the two-byte tests below.
    const unsigned next = n >= 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0U;
    if (n == 0) {
      // Each byte by its value: the replacement character would stand for
      // every ill-formed name and for the names that hold it.
      for (std::size_t k = 0; k < bad; ++k) {
        out += "\\x";
        append_hex(out, static_cast<unsigned char>(bytes[i + k]), 2);
      }
      i += bad;
      continue;
    }
    if (byte == '\\') {
      // Without the doubling, a name holding a backslash and an "n" would look the same as one
      // holding a line feed.
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      append_hex(out, byte, 2);
    } else if (byte == 0xC2 && next < 0xA0) {
      // U+0080 to U+009F: C2 80 to C2 9F.
      out += "\\u";
      append_hex(out, next, 4);
    } else if (byte == 0xE2 && next == 0x80 && (bytes[i + 2] == '\xA8' || bytes[i + 2] == '\xA9')) {
      // A well-formed sequence led by E2 has three bytes, so index i + 2 exists. E2 80 A8 is
      // U+2028 and E2 80 A9 is U+2029.
      out += bytes[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

// The value of `digits` lower-case hexadecimal digits at the start of
// `text`, as `shown_name` writes them.
std::optional<unsigned> hex_value(std::string_view text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const char c = text[k];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      // Upper-case digits are refused too, as shown_name writes none: \x1B stays as written.
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

struct ReadEscape {
  std::string bytes;
  std::size_t length = 0;  // of the escape, its backslash included
};

// The escape at the start of `text`, which begins with a backslash; none
// for one `shown_name` never writes.
std::optional<ReadEscape> read_escape(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  switch (text[1]) {
    case '\\':
      return ReadEscape{"\\", 2};
    case 'n':
      return ReadEscape{"\n", 2};
    case 't':
      return ReadEscape{"\t", 2};
    case 'r':
      return ReadEscape{"\r", 2};
    case 'x': {
      // A control or a byte that is no UTF-8; printable ASCII is written as itself.
      const auto value = hex_value(text.substr(2), 2);
      if (!value || (*value >= 0x20 && *value < 0x7F)) return std::nullopt;
      return ReadEscape{std::string(1, static_cast<char>(*value)), 4};
    }
    case 'u': {
      const auto value = hex_value(text.substr(2), 4);
      if (!value || !((*value >= 0x80 && *value <= 0x9F) || *value == 0x2028 || *value == 0x2029)) return std::nullopt;
      ReadEscape escape{{}, 6};
      append_utf8(escape.bytes, static_cast<char32_t>(*value));
      return escape;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string name_from_shown(std::string_view shown) {
  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size();) {
    // A backslash that starts no known escape is copied alone and the scan goes on at the next
    // byte. Since \xff yields a raw byte, the result need not be valid UTF-8.
    const std::optional<ReadEscape> escape = shown[i] == '\\' ? read_escape(shown.substr(i)) : std::nullopt;
    if (escape) {
      out += escape->bytes;
      i += escape->length;
    } else {
      out += shown[i];
      ++i;
    }
  }
  return out;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < utf8.size(); ++count) {
    const std::size_t n = utf8_sequence(utf8, i, bad);
    // Ill-formed input advances by one byte, not by the ill-formed length: E2 82 counts two here,
    // though append_lossy_utf8 makes one replacement of it.
    i += n == 0 ? 1 : n;
  }
  return count;
}

// Steps like scalar_count, so a well-formed sequence is never cut. The result is a view into the
// caller's text, and a count past the end gives the whole of it.
std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  std::size_t bad = 0;
  for (std::size_t taken = 0; i < utf8.size() && taken < count; ++taken) {
    const std::size_t n = utf8_sequence(utf8, i, bad);
    i += n == 0 ? 1 : n;
  }
  return utf8.substr(0, i);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only A to Z are folded; other bytes must match exactly, so "É" and "é" differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns a view into the same text, empty when it holds nothing but blanks.
std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. -1 marks a byte outside it, "=" included, so base64_decode
// has to deal with padding before it looks here.
constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = decode_table();
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of four characters: 3 bytes give 4, and 4 bytes give (4 + 2) / 3 * 4
  // = 8.
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One or two bytes are left over, filled up with zero bits and then "=": the single byte 4D
  // gives the values 19 and 16, written "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // An empty text passes and decodes to an empty vector, which is distinct from the failure value.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding counts only in the last two places of the final group; an "=" elsewhere falls
      // through to the checks below and fails.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // Nothing but another "=" may follow padding, so "TQ=A" is refused.
      if (padding > 0) return std::nullopt;
      values[k] = kDecode[static_cast<unsigned char>(c)];
      if (values[k] < 0) return std::nullopt;
    }
    const std::uint32_t v = (static_cast<std::uint32_t>(values[0]) << 18) |
                            (static_cast<std::uint32_t>(values[1]) << 12) |
                            (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    // Each "=" takes one byte off the group: "TQ==" gives v = 0x4D0000 and only 4D is kept.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || keep.find(c) != std::string_view::npos;
    if (unreserved) {
      out.push_back(c);
    } else {
      // Made unsigned first, because a negative char would give a negative index into kHex.
      // Non-ASCII text is escaped byte by byte: "é" becomes %C3%A9.
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

#if defined(_WIN32)
// file:///C:/folder/name: the drive's colon kept, the separators as slashes.
std::string file_uri(const std::filesystem::path& path) {
  const std::u8string bytes = path.generic_u8string();
  return "file:///" + percent_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "/:");
}
#else
std::string file_uri(const std::filesystem::path& path) { return "file://" + percent_encode(path.native(), "/"); }
#endif

}  // namespace velko
