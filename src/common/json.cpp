#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"

namespace velko {
namespace {

// Builds a value through the SAX interface so that a key given twice in one
// object can be reported, which the DOM parser silently overwrites.
template <class Value>
class StrictBuilder {
 public:
  using number_integer_t = typename Value::number_integer_t;
  using number_unsigned_t = typename Value::number_unsigned_t;
  using number_float_t = typename Value::number_float_t;
  using string_t = typename Value::string_t;
  using binary_t = typename Value::binary_t;

  explicit StrictBuilder(bool reject_duplicates) : reject_duplicates_(reject_duplicates) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool value) { return put(Value(value)); }
  bool number_integer(number_integer_t value) { return put(Value(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Value(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Value(value)); }
  bool string(string_t& value) { return put(Value(std::move(value))); }
  bool binary(binary_t& value) { return put(Value(std::move(value))); }

  bool start_object(std::size_t) {
    stack_.push_back(Frame{Value::object(), {}, {}});
    return true;
  }
  bool key(string_t& key) {
    Frame& frame = stack_.back();
    if (reject_duplicates_ && !frame.keys.insert(key).second) {
      error_ = fmt::format("duplicate field `{}`", key);
      return false;
    }
    frame.pending_key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    stack_.push_back(Frame{Value::array(), {}, {}});
    return true;
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value value;
    std::set<string_t> keys;
    string_t pending_key;
  };

  bool put(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.is_array()) {
      frame.value.push_back(std::move(value));
    } else {
      frame.value[frame.pending_key] = std::move(value);
    }
    return true;
  }
  bool close() {
    Value done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  bool reject_duplicates_;
  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

template <class Value>
std::expected<Value, std::string> parse_value(std::string_view text, JsonReadOptions options) {
  StrictBuilder<Value> builder(options.reject_duplicate_keys);
  const bool ok =
      Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    std::string error = builder.error();
    if (error.empty()) error = "invalid JSON";
    return std::unexpected(error);
  }
  return builder.take();
}

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

std::expected<Record, std::string> parse_record(std::string_view text, JsonReadOptions options) {
  return parse_value<Record>(text, options);
}

std::expected<Json, std::string> parse_json(std::string_view text, JsonReadOptions options) {
  return parse_value<Json>(text, options);
}

Json to_free_form(const Record& value) { return Json(value); }
Record to_record(const Json& value) { return Record(value); }

Record f32_value(float value) {
  if (!std::isfinite(value)) return Record(nullptr);
  // The shortest decimal that reads back as the same float has at most nine
  // digits, so as a double it prints back as the same decimal.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return Record(static_cast<double>(value));
  *end = '\0';
  return Record(std::strtod(buffer, nullptr));
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when any of the eight bytes is below 0x20, a quote, a backslash or
// not ASCII: the bytes a plain copy cannot take.
inline bool word_needs_care(std::uint64_t w) {
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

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
    default:
      out += value.dump(-1, ' ', false, kReplace);
      break;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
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

std::string describe_json_type(const Record& value) {
  switch (value.type()) {
    case Record::value_t::null:
      return "null";
    case Record::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Record::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Record::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Record::value_t::number_float:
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
