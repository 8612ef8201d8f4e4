#pragma once
// Running an outside program to its end: started directly from an argument
// list (never through a shell), standard input empty, both output streams
// captured, in a process group of its own so that a time limit can end the
// program together with anything it started. A stop request of the process
// (the program ending) ends the program the same way, sooner.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct ProcessRequest {
  // A path, or a bare name looked up with `find_program`.
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // None: wait as long as the program runs. Past the limit the group gets
  // SIGTERM, and SIGKILL when it is still there `kill_grace` later.
  std::optional<std::chrono::milliseconds> time_limit;
  std::chrono::milliseconds kill_grace{5000};
  // What the program reads on its standard input; empty: nothing.
  std::string standard_input;
};

struct ProcessResult {
  std::optional<int> exit_code;  // none when a signal ended the program
  int signal = 0;                // the signal that ended it, else 0
  bool timed_out = false;
  bool stopped = false;  // ended because the process is stopping
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return exit_code == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program and waits for it. The error is the system's text of
  // a program that cannot be started; none starts once a stop is requested.
  virtual std::expected<ProcessResult, std::string> run(const ProcessRequest& request) = 0;
  // The first executable file of that name in the program search path
  // (absolute entries only); none when there is none.
  virtual std::optional<std::filesystem::path> find_program(std::string_view name) const = 0;
};

}  // namespace velko
