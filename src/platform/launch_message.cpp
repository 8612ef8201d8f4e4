#include "platform/launch_message.hpp"

#include "common/json.hpp"

namespace velko {

std::string launch_message_line(const std::vector<std::string>& arguments, const std::string& working_folder) {
  Record message = Record::object();
  message["arguments"] = arguments;
  message["workingFolder"] = working_folder;
  return to_compact(message) + "\n";
}

std::optional<LaunchMessage> read_launch_message(std::string_view line) {
  auto message = parse_record(line);
  if (!message || !message->is_object()) return std::nullopt;
  try {
    return LaunchMessage{message->at("arguments").get<std::vector<std::string>>(),
                         message->at("workingFolder").get<std::string>()};
  } catch (const Record::exception&) {
    return std::nullopt;  // not a launch message of ours
  }
}

}  // namespace velko
