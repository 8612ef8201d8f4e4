#pragma once
// Handing things to the desktop: open an address or a path with its default
// program, show an item in the file manager, start a program by name with an
// argument list (never through a shell).

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/app_handle.hpp"

namespace velko {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the opener and does not wait; the error is the system's text.
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
  // Shows a file selected in its folder, or a folder itself.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
  // Starts a program found on the search path; fails when it cannot start.
  virtual std::expected<void, std::string> start_program(const std::string& program,
                                                         const std::vector<std::string>& arguments) = 0;
};

// The managed state through which the commands find their launcher; without
// it they use the desktop's.
struct LauncherState {
  std::shared_ptr<Launcher> launcher;
};

Launcher& launcher_for(AppHandle& app);

// xdg-open, the FileManager1 D-Bus service (xdg-open on the folder when no
// file manager answers) and posix_spawnp.
std::shared_ptr<Launcher> make_desktop_launcher();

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

// "file:///..." with every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& path);

}  // namespace velko
