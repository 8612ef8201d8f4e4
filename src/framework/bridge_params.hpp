#pragma once
// Parameters of the framework's own rows ("module|command"). Pages have
// always been answered with these texts and this leniency, which differ
// from the program's rows (`arg`): a wrong text names only its key, a wrong
// listener id or exit code is no error at all. Plain C++, no Qt.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/geometry.hpp"
#include "common/json.hpp"
#include "dispatch/command_table.hpp"

namespace velko::bridge {

// The member `key` of the call's arguments; null when there is none.
inline const Record* member(const Invocation& in, std::string_view key) {
  if (!in.call.arguments.is_object()) return nullptr;
  auto it = in.call.arguments.find(std::string(key));
  return it == in.call.arguments.end() ? nullptr : &*it;
}

// A text member; anything else is "missing".
struct Text {
  std::string_view key;
  using Slot = std::string;
  std::expected<std::string, std::string> decode(const Invocation& in) const {
    const Record* value = member(in, key);
    if (value == nullptr || !value->is_string()) return std::unexpected(fmt::format("missing text argument `{}`", key));
    return value->get<std::string>();
  }
  static std::string&& pass(std::string& slot) { return std::move(slot); }
};

// The target of `window|set_position`: numbers `x` and `y`, fractions cut off.
struct Position {
  using Slot = PhysicalPoint;
  std::expected<PhysicalPoint, std::string> decode(const Invocation& in) const {
    const Record* x = member(in, "x");
    const Record* y = member(in, "y");
    if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number())
      return std::unexpected(std::string("set_position needs numbers `x` and `y`"));
    // Held to the 32-bit range first: converting a larger double is undefined.
    const auto cut = [](double value) {
      return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
    };
    return PhysicalPoint{cut(x->get<double>()), cut(y->get<double>())};
  }
  static PhysicalPoint pass(PhysicalPoint slot) { return slot; }
};

// The id `event|listen` answered, given back to `event|unlisten`. Anything
// but an unsigned integer names no listener, so there is nothing to remove.
struct ListenerId {
  using Slot = std::optional<std::uint64_t>;
  std::expected<Slot, std::string> decode(const Invocation& in) const {
    const Record* value = member(in, "eventId");
    if (value == nullptr || !value->is_number_unsigned()) return Slot{};
    return value->get<std::uint64_t>();
  }
  static Slot pass(Slot slot) { return slot; }
};

// The code of `process|exit`: 0 unless an integer is given.
struct ExitCode {
  using Slot = int;
  std::expected<int, std::string> decode(const Invocation& in) const {
    const Record* value = member(in, "code");
    return value != nullptr && value->is_number_integer() ? value->get<int>() : 0;
  }
  static int pass(int slot) { return slot; }
};

// An event's payload as compact JSON text, null included; none when absent.
struct Payload {
  using Slot = std::optional<std::string>;
  std::expected<Slot, std::string> decode(const Invocation& in) const {
    const Record* value = member(in, "payload");
    if (value == nullptr) return Slot{};
    return to_compact(*value);
  }
  static Slot&& pass(Slot& slot) { return std::move(slot); }
};

// The label of the calling window, whether or not the window still exists.
struct CallerLabel {
  using Slot = std::string;
  std::expected<std::string, std::string> decode(const Invocation& in) const { return in.call.window; }
  static std::string&& pass(std::string& slot) { return std::move(slot); }
};

}  // namespace velko::bridge
