// The desktop launcher on Linux.

#include <cerrno>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include "common/os_error.hpp"
#include "platform/linux/launcher_linux.hpp"

extern char** environ;

namespace velko {
namespace {

// Starts `program` with `arguments` and reaps it on a detached thread, so
// nothing waits for it and it leaves no zombie behind.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : owned) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp reports a program that cannot be executed as its result.
  const int result = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (result != 0) return std::unexpected(os_error_text(result));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

class DesktopLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open(const std::string& target) override {
    return spawn_detached("xdg-open", {target});
  }

  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    std::error_code error;
    const bool folder = std::filesystem::is_directory(path, error);
    try {
      auto connection = sdbus::createSessionBusConnection();
      auto proxy = sdbus::createProxy(*connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
      const std::vector<std::string> uris{file_uri(path)};
      proxy->callMethod(folder ? "ShowFolders" : "ShowItems")
          .onInterface("org.freedesktop.FileManager1")
          .withTimeout(std::chrono::seconds(5))
          .withArguments(uris, std::string());
      return {};
    } catch (const sdbus::Error&) {
      // No session bus or no file manager service: open the folder instead.
    }
    return spawn_detached("xdg-open", {(folder ? path : path.parent_path()).string()});
  }

  std::expected<void, std::string> start_program(const std::string& program,
                                                 const std::vector<std::string>& arguments) override {
    return spawn_detached(program, arguments);
  }
};

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file://";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || byte == '.' || byte == '~' || byte == '/';
    if (plain) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::shared_ptr<Launcher> make_desktop_launcher() { return std::make_shared<DesktopLauncher>(); }

}  // namespace velko
