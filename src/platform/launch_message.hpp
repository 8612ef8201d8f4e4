#pragma once
// What a later launch hands the running copy (single_instance.hpp), the same
// on every system: one JSON line
//   {"arguments":[...],"workingFolder":"..."}\n
// JSON escapes any line break inside the strings, so the first newline ends
// the message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct LaunchMessage {
  std::vector<std::string> arguments;
  std::string working_folder;
};

// The line, newline included.
std::string launch_message_line(const std::vector<std::string>& arguments, const std::string& working_folder);

// The launch a line (without its newline) carries; none for anything else.
std::optional<LaunchMessage> read_launch_message(std::string_view line);

}  // namespace velko
