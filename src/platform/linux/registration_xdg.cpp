/*
 * Writes small desktop entry files under the user's XDG folders and removes or reads back the
 * autostart one. DesktopEntryRegistration keeps no state: each call works out the folder from the
 * environment and hands it to a temporary Autostart or to a free function, so the files on disk
 * are the only record. The entries go through write_entry(), and their Exec values through
 * desktop_exec_argument(). An empty folder path means that no base folder was found; it becomes an
 * error, or false from is_enabled().
 */
#include "platform/linux/registration_xdg.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "platform/linux/spawn_setup.hpp"

extern char** environ;

namespace velko {

namespace {

std::expected<void, std::string> write_entry(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  // A folder that already exists is no error here, so only a real failure to create one stops the
  // write.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  return replace_file_atomically(path, text);
}

// Runs update-desktop-database on `folder` and waits for it, its output
// dropped: nothing of the registration is printed.
void refresh_desktop_database(const std::filesystem::path& folder) {
  std::string program = "update-desktop-database";
  std::string target = folder.string();
  // argv needs writable, null-terminated strings, so both are local copies that outlive the spawn
  // call.
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  int started = 0;
  {
    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    setup.keep_standard_descriptors_only();
    // posix_spawnp searches PATH and returns its error number instead of setting errno.
    started = ::posix_spawnp(&pid, program.c_str(), setup.actions(), nullptr, argv, environ);
  }
  // Without a child there is nothing to wait for; a program that is not installed can end here.
  if (started != 0) return;
  int status = 0;
  // Reaps the child so that no zombie stays behind. A signal may interrupt the wait, which then
  // starts again; the exit status is not looked at.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Works in two passes whose order matters: the first quotes for the Exec line, the second escapes
// that result for the file. A path a$b becomes "a\$b" and then "a\\$b"; a single backslash in the
// path ends up as four.
std::string desktop_exec_argument(std::string_view program) {
  // Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash; the value
  // is then a desktop-entry string, where each backslash is doubled again.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    // So a path with 50% in it is written as 50%% and read back as a plain percent sign.
    if (c == '%') escaped += '%';  // a field code marker when single
    escaped += c;
  }
  return escaped;
}

std::filesystem::path autostart_folder() {
  auto base = xdg_config_home();
  // The empty path stands for "no base folder"; those who use it test for it before they build a
  // file name.
  return base ? *base / "autostart" : std::filesystem::path();
}

std::filesystem::path applications_folder() {
  auto base = xdg_data_home();
  return base ? *base / "applications" : std::filesystem::path();
}

Autostart::Autostart(std::filesystem::path folder, std::string name, std::filesystem::path executable)
    : folder_(std::move(folder)), name_(std::move(name)), executable_(std::move(executable)) {}

// Replaces the whole entry, so enabling again also drops a Hidden=true line that a desktop had put
// in.
std::expected<void, std::string> Autostart::enable() const {
  if (folder_.empty()) return std::unexpected(std::string("no autostart folder"));
  return write_entry(entry_path(), fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\n"
                                               "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n",
                                               name_, desktop_exec_argument(executable_.string())));
}

std::expected<void, std::string> Autostart::disable() const {
  if (folder_.empty()) return std::unexpected(std::string("no autostart folder"));
  std::error_code error;
  // remove() reports a missing file through its return value, not through the error, so disabling
  // twice succeeds.
  std::filesystem::remove(entry_path(), error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

bool Autostart::is_enabled() const {
  if (folder_.empty()) return false;
  std::ifstream in(entry_path());
  // An entry that is missing or cannot be opened counts as disabled.
  if (!in) return false;
  // Desktops switch an entry off with Hidden=true or the GNOME key set false.
  std::string line;
  while (std::getline(in, line)) {
    // One such line anywhere in the file decides; the entry written by enable() has neither and
    // reads as enabled.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> register_url_scheme(const std::filesystem::path& folder,
                                                                      std::string_view name, std::string_view scheme,
                                                                      const std::filesystem::path& executable) {
  if (folder.empty()) return std::unexpected(std::string("no applications folder"));
  // The file name depends on the name alone: with the name "app", a second scheme replaces
  // app-handler.desktop instead of adding an entry beside it.
  auto path = folder / fmt::format("{}-handler.desktop", name);
  auto written = write_entry(path, fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={} %u\n"
                                               "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/{};\n",
                                               name, desktop_exec_argument(executable.string()), scheme));
  if (!written) return std::unexpected(written.error());
  return path;
}

std::expected<std::filesystem::path, std::string> register_image_opener(const std::filesystem::path& folder,
                                                                        std::string_view name, std::string_view title,
                                                                        const std::filesystem::path& executable) {
  if (folder.empty()) return std::unexpected(std::string("no applications folder"));
  // A suffix other than that of the link handler lets both entries exist for the same name.
  auto path = folder / fmt::format("{}-imagen.desktop", name);
  // Listed without NoDisplay: some Open-with dialogs leave hidden entries
  // out. jpg and jpeg files share image/jpeg.
  auto written = write_entry(path, fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec={} %f\n"
                                               "Terminal=false\n"
                                               "MimeType=image/png;image/jpeg;image/gif;image/webp;image/bmp;\n",
                                               title, desktop_exec_argument(executable.string())));
  if (!written) return std::unexpected(written.error());
  // Comes after the write so that the tool finds the new entry, and blocks until the tool ends.
  refresh_desktop_database(folder);
  return path;
}

Status DesktopEntryRegistration::enable_autostart(std::string_view name, const std::filesystem::path& executable) {
  return Autostart(autostart_folder(), std::string(name), executable).enable();
}

Status DesktopEntryRegistration::disable_autostart(std::string_view name) {
  // No executable is needed, since disable() uses only the folder and the name.
  return Autostart(autostart_folder(), std::string(name), {}).disable();
}

bool DesktopEntryRegistration::autostart_enabled(std::string_view name) const {
  return Autostart(autostart_folder(), std::string(name), {}).is_enabled();
}

Status DesktopEntryRegistration::register_url_scheme(std::string_view name, std::string_view scheme,
                                                     const std::filesystem::path& executable) {
  // The namespace must be spelled out: inside this method the plain name finds the member, which
  // hides the free function.
  auto written = velko::register_url_scheme(applications_folder(), name, scheme, executable);
  if (!written) return std::unexpected(written.error());
  return {};
}

Status DesktopEntryRegistration::register_image_opener(std::string_view name, std::string_view title,
                                                       const std::filesystem::path& executable) {
  auto written = velko::register_image_opener(applications_folder(), name, title, executable);
  if (!written) return std::unexpected(written.error());
  // The path of the entry is dropped; the interface reports only success or the error text.
  return {};
}

}  // namespace velko
