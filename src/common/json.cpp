/*
 * Reads JSON text into ordered or sorted values, writes them back as text, and words positions and
 * types for error messages. Both parse functions run one template over a SAX builder. Compact
 * writing walks a value recursively and sends keys and strings through append_json_string, while
 * other scalars and pretty text go through the library's dump. exact_string works on the state a
 * JsonSaxCursor holds, so it has to be called before the reader enters another string.
 */
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/json_sax.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

template <class Value>
std::expected<Value, std::string> parse_value(std::string_view text, JsonReadOptions options) {
  // Through the SAX builder so that a key given twice in one object can be
  // reported, which the DOM parser silently overwrites.
  JsonValueBuilder<Value> builder(options.reject_duplicate_keys);
  // The last two arguments make text after the value an error and refuse comments.
  const bool ok =
      Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    // The builder's text is either the duplicate key it refused or the parser's own message; the
    // fallback keeps a failure from carrying an empty error.
    std::string error = builder.error();
    if (error.empty()) error = "invalid JSON";
    return std::unexpected(error);
  }
  return builder.take();
}

// With the library's default handler, dump throws on ill-formed UTF-8; this one writes U+FFFD
// instead.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

std::expected<Record, std::string> parse_record(std::string_view text, JsonReadOptions options) {
  return parse_value<Record>(text, options);
}

std::expected<Json, std::string> parse_json(std::string_view text, JsonReadOptions options) {
  return parse_value<Json>(text, options);
}

Json to_free_form(const Record& value) { return Json(value); }
// The order the keys once had is not restored: {"b":1,"a":2} made free-form and then turned back
// into a record stays a, b.
Record to_record(const Json& value) { return Record(value); }

// Goes through text because a plain cast shows the float's rounding: 0.1f cast to double prints as
// 0.10000000149011612, while reading "0.1" back gives a double that prints as 0.1.
Record f32_value(float value) {
  if (!std::isfinite(value)) return Record(nullptr);
  // The shortest decimal that reads back as the same float has at most nine
  // digits, so as a double it prints back as the same decimal.
  char buffer[64];
  // to_chars writes no terminating null, which strtod needs, so one is put at end.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return Record(static_cast<double>(value));
  *end = '\0';
  return Record(std::strtod(buffer, nullptr));
}

namespace {

using json_sax_detail::word_needs_care;

// Appends to one shared string and calls itself for each nested value, so the call depth follows
// the nesting of the value.
template <class Value>
void write_compact(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        write_compact(out, it.value());
      }
      out += '}';
      break;
    }
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_compact(out, element);
      }
      out += ']';
      break;
    }
    case Value::value_t::string:
      append_json_string(out, value.template get_ref<const typename Value::string_t&>());
      break;
    // Numbers, booleans and null; the indent of -1 keeps dump on one line.
    default:
      out += value.dump(-1, ' ', false, kReplace);
      break;
  }
}

}  // namespace

// Alternates between copying a plain run whole and handling the byte that ended it. For "hello
// world" and a line feed, the first eight bytes pass as one word, the byte loop takes three more,
// the run of 11 is appended and the line feed is escaped.
void append_json_string(std::string& out, std::string_view text) {
  // Exact when nothing needs escaping: the text and its two quotes. Escapes make the string grow
  // further.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // Copy the longest run of plain ASCII, eight bytes at a time.
    const char* run = p;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // The word only tells that some byte in it needs care; p stays at its start and the byte
      // loop below finds which one.
      if (word_needs_care(w)) break;
      p += 8;
    }
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;

    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // A run of non-ASCII bytes: well-formed sequences are kept, ill-formed
      // ones replaced.
      const char* start = p;
      while (p < end && static_cast<unsigned char>(*p) >= 0x80) ++p;
      // The whole run goes over in one call, so a multi-byte character is never split between two.
      // p is already past the run, hence the continue that skips the increment at the bottom.
      append_lossy_utf8(out, std::string_view(start, static_cast<std::size_t>(p - start)));
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    ++p;
  }
  out += '"';
}

std::string to_compact(const Record& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}
std::string to_pretty(const Record& value) { return value.dump(2, ' ', false, kReplace); }

// May move from as_read, so the caller should use only the result afterwards.
std::string exact_string(const JsonSaxCursor& cursor, std::string& as_read) {
  // Without skipping, the reader collected the whole string itself.
  if (!cursor.skip_string_content) return std::move(as_read);
  // The closing quote is the last byte read.
  const std::string_view quoted(cursor.string_start, static_cast<std::size_t>(cursor.reached - cursor.string_start));
  // Drops the two quotes: "abc" spans five bytes, and three are kept from index 1. An empty string
  // spans two and keeps none.
  if (cursor.string_plain) return std::string(quoted.substr(1, quoted.size() - 2));
  // Escapes or other characters: decoded by the reader, which has already
  // found the string well formed.
  auto decoded = parse_json(quoted);
  return decoded && decoded->is_string() ? decoded->get<std::string>() : std::move(as_read);
}

std::string json_position(std::string_view text, std::size_t consumed) {
  const std::string_view read = text.substr(0, consumed);
  std::size_t line = 1;
  for (char c : read) line += c == '\n' ? 1 : 0;
  const std::size_t line_start = read.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
  return fmt::format("line {} column {}", line, column);
}

std::string describe_json_type(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null:
      return "null";
    case Record::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Record::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Kept apart from the signed case because values above the int64 range are stored only as
    // unsigned; the wording is the same for both.
    case Record::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Record::value_t::number_float:
      // dump keeps the fraction of a whole number, so 1.0 shows as `1.0` and cannot be taken for
      // an integer.
      return fmt::format("floating point `{}`", value.dump());
    case Record::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, kReplace));
    case Record::value_t::array:
      return "sequence";
    case Record::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace velko
