#pragma once
// Handing things to the desktop: open an address or a path with its default
// program, show an item in the file manager, start a program by name with an
// argument list (never through a shell).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velko {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the opener and does not wait; the error is the system's text.
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
  // Opens an address that only this user may learn (it carries a secret)
  // in the browser, without putting it on a command line that other users
  // of the machine can read. Answers the file that stands for it where one
  // was needed: the caller removes it once the address has served. Where
  // command lines are private to their user, the same as `open`.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> open_private(const std::string& address) {
    if (auto opened = open(address); !opened) return std::unexpected(std::move(opened.error()));
    return std::nullopt;
  }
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
