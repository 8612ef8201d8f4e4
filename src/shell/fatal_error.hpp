#pragma once
// Faults that ordinary use cannot cause end the program with their message.

#include <stdexcept>
#include <string>
#include <string_view>

namespace velko {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fatal_error(std::string_view message) { throw FatalError(std::string(message)); }

}  // namespace velko
