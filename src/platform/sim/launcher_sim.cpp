/*
 * Turns each launcher call into a Request and passes it to record, which under the mutex either
 * fails it or appends it to a list. Tests read that list as a copy through requests().
 */
#include "platform/sim/launcher_sim.hpp"

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"

namespace velko {

std::expected<void, std::string> RecordingLauncher::record(Request request) {
  std::lock_guard lock(mutex_);
  // An empty text means no failure is set, so fail_with("") lets requests succeed again. This
  // check precedes the missing programs, so its text wins.
  if (!failure_.empty()) return std::unexpected(failure_);
  // Only "start" requests look here; opening or revealing the same name still succeeds. Failed
  // requests return before the append and are not recorded.
  if (request.kind == "start" && std::find(missing_.begin(), missing_.end(), request.target) != missing_.end()) {
    return std::unexpected(os_error_text(ENOENT));
  }
  requests_.push_back(std::move(request));
  return {};
}

std::expected<void, std::string> RecordingLauncher::open(const std::string& target) {
  return record({"open", target, {}});
}

std::expected<void, std::string> RecordingLauncher::reveal(const std::filesystem::path& path) {
  return record({"reveal", path.string(), {}});
}

std::expected<void, std::string> RecordingLauncher::start_program(const std::string& program,
                                                                  const std::vector<std::string>& arguments) {
  return record({"start", program, arguments});
}

std::expected<void, std::string> RecordingLauncher::start_application(const std::string& name) {
  // Sharing the kind "start" makes add_missing_program apply to application names as well.
  return record({"start", name, {}});
}

std::vector<RecordingLauncher::Request> RecordingLauncher::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingLauncher::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void RecordingLauncher::add_missing_program(std::string program) {
  std::lock_guard lock(mutex_);
  missing_.push_back(std::move(program));
}

}  // namespace velko
