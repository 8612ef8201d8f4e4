#pragma once
// The JSON reader's streaming side: a SAX handler sees each value as the
// reader meets it, so a reader of a known shape can check a file without
// building every value in it, and name the line and column where it stopped.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velko {

// Builds a value from SAX events. With `reject_duplicates`, a key given twice
// in one object stops the reading with "duplicate field `<key>`"; without it
// the last one wins, as in the DOM parser.
template <class Value>
class JsonValueBuilder {
 public:
  using number_integer_t = typename Value::number_integer_t;
  using number_unsigned_t = typename Value::number_unsigned_t;
  using number_float_t = typename Value::number_float_t;
  using string_t = typename Value::string_t;
  using binary_t = typename Value::binary_t;

  explicit JsonValueBuilder(bool reject_duplicates = false) : reject_duplicates_(reject_duplicates) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool value) { return put(Value(value)); }
  bool number_integer(number_integer_t value) { return put(Value(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Value(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Value(value)); }
  bool string(string_t& value) { return put(Value(std::move(value))); }
  bool binary(binary_t& value) { return put(Value(std::move(value))); }

  bool start_object(std::size_t = 0) {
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
  bool start_array(std::size_t = 0) {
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

// Where the reader is in the text, shared between the reader's input and a
// handler that wants to know.
struct JsonSaxCursor {
  const char* reached = nullptr;  // just past the last byte the reader took
  // While set, the runs of plain ASCII bytes (no quote, backslash or control
  // character) inside strings are passed over unread, since such bytes never
  // change whether the text is JSON. The string the handler is then given is
  // cut short (`exact_string` gives it whole), and the reader's own error
  // positions no longer count those bytes.
  bool skip_string_content = false;

  // The last string the reader entered: its opening quote, and whether it
  // held only plain bytes (so the text between its quotes is its value).
  const char* string_start = nullptr;
  bool string_plain = true;

  // The lexical state the input follows to know where strings are.
  bool in_string = false;
  int held = 0;  // escape bytes still to come unskipped; -1: the letter after a backslash
};

namespace json_sax_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when any of the eight bytes is below 0x20, a quote, a backslash or
// not ASCII: the bytes a JSON string cannot take as they are.
inline bool word_needs_care(std::uint64_t w) {
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

inline bool is_plain(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

inline const char* skip_plain(const char* at, const char* end) {
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if (word_needs_care(word)) break;
    at += 8;
  }
  while (at != end && is_plain(*at)) ++at;
  return at;
}

// The reader's input: hands out the text byte by byte, keeps the cursor's
// `reached` up to date and passes over plain string content when asked.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator(const char* at, const char* end, JsonSaxCursor* cursor) : at_(at), end_(end), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    const char c = *at_++;
    JsonSaxCursor& cursor = *cursor_;
    bool may_skip = false;
    if (!cursor.in_string) {
      cursor.in_string = may_skip = c == '"';
      if (cursor.in_string) {
        cursor.string_start = at_ - 1;
        cursor.string_plain = true;
      }
    } else if (cursor.held < 0) {
      // The letter after a backslash; "\u" holds its four digits.
      cursor.held = c == 'u' ? 4 : 0;
      may_skip = cursor.held == 0;
    } else if (cursor.held > 0) {
      // No skip after the last digit either: the reader may want a second
      // "\u" there, and must see what stands in its place.
      --cursor.held;
    } else if (c == '\\') {
      cursor.held = -1;
      cursor.string_plain = false;
    } else if (c == '"') {
      cursor.in_string = false;
    } else {
      // Only after a plain byte: after a byte of a multi-byte character the
      // reader still wants the bytes that complete it.
      may_skip = is_plain(c);
      cursor.string_plain = cursor.string_plain && may_skip;
    }
    if (may_skip && cursor.skip_string_content) at_ = skip_plain(at_, end_);
    cursor.reached = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackedIterator& a, const TrackedIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char* end_;
  JsonSaxCursor* cursor_;
};

}  // namespace json_sax_detail

// Runs `handler` over the one JSON value at the start of `text` (leading
// blanks skipped; a byte-order mark too, which callers that refuse one check
// first). What follows the value is not read: `cursor.reached` then points
// just past it (past the closing bracket of an object or array). False when
// the text is not JSON (after `parse_error`) or a callback answered false.
template <class Handler>
bool sax_read_value(std::string_view text, Handler& handler, JsonSaxCursor& cursor) {
  cursor = JsonSaxCursor{text.data()};
  const char* end = text.data() + text.size();
  return nlohmann::json::sax_parse(json_sax_detail::TrackedIterator(text.data(), end, &cursor),
                                   json_sax_detail::TrackedIterator(end, end, &cursor), &handler,
                                   nlohmann::json::input_format_t::json, false);
}

// The whole value of the string the reader has just read (called from the
// handler's `string` callback), also when its content was skipped.
std::string exact_string(const JsonSaxCursor& cursor, std::string& as_read);

// "line L column C" after the first `consumed` bytes of `text`: the line of
// the last byte read and the count of bytes read on it.
std::string json_position(std::string_view text, std::size_t consumed);

}  // namespace velko
