#pragma once
// Shared by the Word writer and office conversion tests.

#include <expected>
#include <string>

namespace velko::testing {

// The error text of a result, or "" when it succeeded.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace velko::testing
