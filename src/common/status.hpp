#pragma once
// The outcome of an operation that returns nothing: the error is the text the
// caller passes on.

#include <expected>
#include <string>

namespace velko {

using Status = std::expected<void, std::string>;

}  // namespace velko
