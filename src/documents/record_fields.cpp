/*
 * Wording for failed record reads, a string reader that returns such a text as its error, and a
 * sorted view of an object's members.
 */
#include "documents/record_fields.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velko {

std::string invalid_type_text(const Record& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_type(found), expected);
}

std::expected<std::string, std::string> read_string_field(const Record& value) {
  if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

// The pairs are views of the keys and pointers to the values, so `object` must outlive the result
// and stay unchanged. Keys compare as unsigned bytes: "B" (0x42) comes before "a" (0x61).
std::vector<std::pair<std::string_view, const Record*>> members_in_key_order(const Record& object) {
  std::vector<std::pair<std::string_view, const Record*>> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

std::string two_fields_expected(std::size_t count, std::string_view record) {
  return fmt::format("invalid length {}, expected {} with 2 elements", count, record);
}

std::string fewer_elements_expected(std::size_t count) {
  return fmt::format("invalid length {}, expected fewer elements in array", count);
}

}  // namespace velko
