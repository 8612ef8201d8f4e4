#pragma once
// Reading the records the interface sends (Google paragraphs and sheets)
// with the JSON reader's wording in every message.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace velko {

// "invalid type: {found}, expected {expected}".
std::string invalid_type_text(const Record& found, std::string_view expected);
std::expected<std::string, std::string> read_string_field(const Record& value);
// An object's members in ascending byte order of their keys: the order the
// reader examines them in, whatever order the page sent.
std::vector<std::pair<std::string_view, const Record*>> members_in_key_order(const Record& object);
// "invalid length {count}, expected {record} with 2 elements" and
// "invalid length {count}, expected fewer elements in array".
std::string two_fields_expected(std::size_t count, std::string_view record);
std::string fewer_elements_expected(std::size_t count);

// A record of two fields sent as an array [first, second], read as the
// reader does: each element in turn, a missing one reported when it is
// reached, extra elements only once both have been read.
template <class Fields, class ReadFirst, class ReadSecond>
std::expected<Fields, std::string> read_two_field_array(const Record& array, std::string_view record,
                                                        ReadFirst read_first, ReadSecond read_second) {
  if (array.empty()) return std::unexpected(two_fields_expected(0, record));
  auto first = read_first(array[0]);
  if (!first) return std::unexpected(std::move(first.error()));
  if (array.size() < 2) return std::unexpected(two_fields_expected(array.size(), record));
  auto second = read_second(array[1]);
  if (!second) return std::unexpected(std::move(second.error()));
  if (array.size() > 2) return std::unexpected(fewer_elements_expected(array.size()));
  return Fields{std::move(*first), std::move(*second)};
}

}  // namespace velko
