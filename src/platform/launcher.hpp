#pragma once
// Handing things to the desktop: open an address or a path with its default
// program, show an item in the file manager, start a program by name with an
// argument list (never through a shell).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velko {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the opener and does not wait; the error is the system's text.
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
  // Whether other users of the machine can read the command line of a
  // program started here, as every user reads /proc/<pid>/cmdline on Linux:
  // an address that carries a secret is then not given to `open` as it is.
  virtual bool command_lines_public() const { return false; }
  // Shows a file selected in its folder, or a folder itself.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
  // Starts a program found on the search path; fails when it cannot start.
  virtual std::expected<void, std::string> start_program(const std::string& program,
                                                         const std::vector<std::string>& arguments) = 0;
  // Starts the installed application a plain name stands for (on Linux,
  // through its desktop entry); fails when no installed application has
  // that name or it cannot start. Nothing else on the search path is run.
  virtual std::expected<void, std::string> start_application(const std::string& name) = 0;
};

}  // namespace velko
