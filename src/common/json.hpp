#pragma once
// JSON as the core uses it: records keep their keys in declared order
// (`Record`), free-form values keep the keys of every object sorted by bytes
// (`Json`).

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velko {

using Json = nlohmann::json;            // free-form: object keys sorted by bytes
using Record = nlohmann::ordered_json;  // records: keys in the order written

struct JsonReadOptions {
  bool reject_duplicate_keys = false;
};

// Parses one JSON value that may be surrounded by blanks, tabs and line
// breaks; anything else after it is an error. The error is the decoder's text.
std::expected<Record, std::string> parse_record(std::string_view text, JsonReadOptions options = {});
std::expected<Json, std::string> parse_json(std::string_view text, JsonReadOptions options = {});

// Converts a record (or any ordered value) into a free-form value: every
// object ends up with its keys sorted.
Json to_free_form(const Record& value);
Record to_record(const Json& value);

// A 32-bit float as a JSON number that prints as its shortest decimal
// ("1.25", "1.0"); not finite values become null.
Record f32_value(float value);

// Compact text for replies and event payloads; pretty text with two-space
// indentation for files. Invalid UTF-8 in strings is replaced, never thrown.
std::string to_compact(const Record& value);
std::string to_compact(const Json& value);
std::string to_pretty(const Record& value);

// Appends `text` as a JSON string: quote, backslash and control characters
// escaped, other characters as they are, ill-formed UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// The JSON type name the decoder uses in its messages ("a string", ...).
std::string describe_json_type(const Record& value);

}  // namespace velko
