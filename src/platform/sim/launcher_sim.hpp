#pragma once
// A launcher that starts nothing, for the tests.

#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher.hpp"

namespace velko {

// Records every request instead of starting anything; `fail_with` makes
// every request fail with that text, `missing_programs` names programs that
// cannot be started.
class RecordingLauncher final : public Launcher {
 public:
  struct Request {
    std::string kind;  // "open", "reveal" or "start"
    std::string target;
    std::vector<std::string> arguments;
    friend bool operator==(const Request&, const Request&) = default;
  };

  std::expected<void, std::string> open(const std::string& target) override;
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override;
  std::expected<void, std::string> start_program(const std::string& program,
                                                 const std::vector<std::string>& arguments) override;
  // Recorded as a "start" of the name, with no arguments.
  std::expected<void, std::string> start_application(const std::string& name) override;

  std::vector<Request> requests() const;
  void fail_with(std::string text);
  void add_missing_program(std::string program);

 private:
  std::expected<void, std::string> record(Request request);
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::string failure_;
  std::vector<std::string> missing_;
};

}  // namespace velko
