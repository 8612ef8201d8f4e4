/*
 * Turns JSON numbers into C++ numbers and keeps the rows that commands are found by. A decoder
 * answers with the value or with a reason text, which tells a wrong kind of value from a number
 * out of range; `Arg::decode` then adds the key and the command name to that reason. Rows enter
 * through `add_row` and are looked up by name at dispatch.
 */
#include "dispatch/command_table.hpp"

#include <stdexcept>

namespace velko {

std::string invalid_type(const Record& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_type(found), expected);
}

std::string invalid_value(const Record& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_type(found), expected);
}

std::expected<std::int32_t, std::string> Decode<std::int32_t>::from(const Record& v) {
  // Unsigned values also pass `is_number_integer`, so they are taken first: 18446744073709551615
  // read as `int64_t` would become -1 and seem to fit.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::unexpected(invalid_value(v, "i32"));
    }
    return static_cast<std::int32_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(invalid_value(v, "i32"));
    }
    return static_cast<std::int32_t>(n);
  }
  return std::unexpected(invalid_type(v, "i32"));
}

std::expected<std::uint64_t, std::string> Decode<std::uint64_t>::from(const Record& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0) return std::unexpected(invalid_value(v, "u64"));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<double, std::string> Decode<double>::from(const Record& v) {
  if (v.is_number()) return v.get<double>();
  return std::unexpected(invalid_type(v, "f64"));
}

void CommandTable::add_row(CommandRow row) {
  // Copied first, since `row` may already be moved from when the duplicate error needs its name.
  const std::string name = row.name;
  if (!rows_.emplace(name, std::move(row)).second) throw std::logic_error("command registered twice: " + name);
}

const CommandRow* CommandTable::find(std::string_view name) const {
  // Map nodes stay put as rows are added, so a queued job can keep this pointer while the table
  // lives.
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

}  // namespace velko
