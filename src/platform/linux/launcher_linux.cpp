// The desktop launcher on Linux.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "platform/linux/launcher_linux.hpp"
#include "platform/linux/spawn_setup.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace velko {
namespace {

// The environment as it was when the launcher was made, at the program's
// start: what the program sets afterwards for its own web engine (its flags,
// the software rasteriser's threads) would hold back another program.
class StartEnvironment {
 public:
  // The pointers are taken in a second pass because growing entries_ moves its strings, and a
  // short string keeps its characters inside the moved object. The closing null ends the list, as
  // exec expects.
  StartEnvironment() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries_.emplace_back(*entry);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  // A copied pointers_ would still point into the strings of the original.
  StartEnvironment(const StartEnvironment&) = delete;
  StartEnvironment& operator=(const StartEnvironment&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Starts `program` with `arguments` and reaps it on a detached thread, so
// nothing waits for it and it leaves no zombie behind. It gets this
// program's standard input, output and error and nothing else, in a session
// of its own: a browser or an editor opened from here outlives the program
// and must not hold on to its descriptors.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& arguments,
                                                const StartEnvironment& environment) {
  // Holds the texts that argv points into, with the program itself as argument zero. It must be
  // complete before any pointer is taken, and is needed only until posix_spawnp returns.
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : owned) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  SpawnSetup setup;
  setup.keep_standard_descriptors_only();
  setup.own_session();
  // posix_spawnp reports a program that cannot be executed as its result.
  const int result =
      ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environment.get());
  // The result is itself the error number; errno is not the place to look.
  if (result != 0) return std::unexpected(os_error_text(result));
  // The thread owns a copy of the pid and uses nothing of the caller. The exit status is dropped,
  // so success of this function means only that the program was started.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

class DesktopLauncher final : public Launcher {
 public:
  // An error here means that xdg-open could not be started. What xdg-open itself makes of the
  // target is not reported.
  std::expected<void, std::string> open(const std::string& target) override {
    return spawn_detached("xdg-open", {target}, environment_);
  }

  // Every user may read every command line in /proc, the browser's too.
  bool command_lines_public() const override { return true; }

  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    std::error_code error;
    // With the error code overload, a path that is missing or cannot be examined counts as no
    // folder instead of throwing.
    const bool folder = std::filesystem::is_directory(path, error);
    try {
      auto connection = sdbus::createSessionBusConnection();
      auto proxy = sdbus::createProxy(*connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
      const std::vector<std::string> uris{file_uri(path)};
      // ShowFolders opens the folder itself, while ShowItems opens the containing folder with the
      // item selected. The timeout keeps a file manager that hangs from blocking the caller beyond
      // five seconds before the fallback is tried.
      proxy->callMethod(folder ? "ShowFolders" : "ShowItems")
          .onInterface("org.freedesktop.FileManager1")
          .withTimeout(std::chrono::seconds(5))
          .withArguments(uris, std::string());
      return {};
    } catch (const sdbus::Error&) {
      // No session bus or no file manager service: open the folder instead.
    }
    // For /data/a.txt this opens /data; a folder is opened as it is.
    return spawn_detached("xdg-open", {(folder ? path : path.parent_path()).string()}, environment_);
  }

  // A program named without a slash is looked up on PATH by posix_spawnp.
  std::expected<void, std::string> start_program(const std::string& program,
                                                 const std::vector<std::string>& arguments) override {
    return spawn_detached(program, arguments, environment_);
  }

  std::expected<void, std::string> start_application(const std::string& name) override {
    auto application = find_desktop_application(name, application_folders());
    // The test for empty arguments protects front() and begin() + 1 below.
    if (!application || application->arguments.empty()) return std::unexpected(os_error_text(ENOENT));
    const std::vector<std::string> rest(application->arguments.begin() + 1, application->arguments.end());
    return spawn_detached(application->arguments.front(), rest, environment_);
  }

 private:
  StartEnvironment environment_;
};

constexpr std::size_t kMaxEntryBytes = 256 * 1024;
// Counted over all folders of one search together, not for each folder, and entries that turn out
// to be duplicates count too.
constexpr std::size_t kMaxEntriesLooked = 20000;

// A desktop-entry string value: \s, \n, \t, \r and \\ undone.
std::string entry_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the end is kept as it stands, which also keeps value[++i] within the
    // text.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        out.push_back('\\');
        out.push_back(value[i]);
        break;
    }
  }
  return out;
}

// Keys that are absent stay empty, and the search rejects an entry without Type or Exec on that
// ground. Hidden and NoDisplay share one flag because either takes the entry out of the search.
struct EntryKeys {
  std::string type, name, exec, try_exec;
  bool hidden = false;
};

// The keys of the [Desktop Entry] group that matter here.
EntryKeys read_entry_keys(std::string_view text) {
  EntryKeys keys;
  bool in_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_white_space(text.substr(0, end));
    // A last line without a newline has end at npos: substr then takes the rest and this removes
    // all of it, so the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches reading off, so the Name and Exec of an additional action
      // do not replace those of the application.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    // Only the first equals sign separates, so "Exec=app --mode=x" keeps "app --mode=x" as its
    // value.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, equals));
    const std::string value = entry_string(trim_white_space(line.substr(equals + 1)));
    // Keys are compared whole, so a translated "Name[de]" is ignored. When a key is repeated, the
    // last one counts.
    if (key == "Type") keys.type = value;
    if (key == "Name") keys.name = value;
    if (key == "Exec") keys.exec = value;
    if (key == "TryExec") keys.try_exec = value;
    if ((key == "Hidden" || key == "NoDisplay") && value == "true") keys.hidden = true;
  }
  return keys;
}

// A name with a slash is tested as a path, without a search.
bool on_search_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    const std::string folder(folders.substr(0, colon));
    // Empty parts of PATH are skipped: "/usr/bin::/bin" tries /usr/bin and then /bin. The last
    // part has no colon after it, which ends the loop below.
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

std::string lowered(std::string_view text) { return to_lower_unicode(text); }

}  // namespace

std::vector<std::filesystem::path> application_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto home = xdg_data_home()) folders.push_back(*home / "applications");
  for (const auto& folder : xdg_data_dirs()) folders.push_back(folder / "applications");
  return folders;
}

std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view exec, std::string_view name,
                                                               const std::filesystem::path& entry) {
  std::vector<std::string> arguments;
  std::string current;
  // Tells an empty quoted argument from no argument at all: app "" x gives three arguments,
  // although the second has no characters.
  bool started = false;
  bool quoted = false;
  const auto finish = [&] {
    if (started) arguments.push_back(std::move(current));
    // The string may have been moved from; clearing it gives it a known state again.
    current.clear();
    started = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // Inside quotes, blanks and percent signs are plain text, and a backslash before any other
    // character than the four listed stays in the argument.
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current.push_back(exec[++i]);
      } else {
        current.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      finish();
    } else if (c == '"') {
      quoted = true;
      started = true;
    } else if (c == '%' && i + 1 < exec.size()) {
      // With the name Note Pad, --t=%c %U gives the single argument "--t=Note Pad": inserted text
      // is not scanned again, so its blank does not split it, and %U leaves started false. A
      // percent sign at the very end is kept as text.
      const char code = exec[++i];
      if (code == '%') {
        current.push_back('%');
        started = true;
      } else if (code == 'c') {
        current.append(name);
        started = true;
      } else if (code == 'k') {
        current.append(entry.native());
        started = true;
      }
      // Every other field code (files, addresses, the icon) expands to nothing.
    } else {
      current.push_back(c);
      started = true;
    }
  }
  if (quoted) return std::nullopt;
  finish();
  // A returned list therefore has at least one element, which lets callers use front().
  if (arguments.empty()) return std::nullopt;
  return arguments;
}

std::optional<DesktopApplication> find_desktop_application(std::string_view wanted,
                                                           const std::vector<std::filesystem::path>& folders) {
  namespace fs = std::filesystem;
  const std::string key = lowered(wanted);
  // An empty name would otherwise match every entry that has no Name.
  if (key.empty()) return std::nullopt;
  std::vector<std::string> seen_ids;
  // Best match so far: 0 file name, 1 Name, 2 program.
  std::optional<DesktopApplication> best;
  int best_rank = 3;
  std::size_t looked = 0;
  for (const auto& folder : folders) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // A folder that does not exist is reported here and passed over.
    if (error) continue;
    for (const fs::recursive_directory_iterator end; it != end && looked < kMaxEntriesLooked; it.increment(error)) {
      if (error) break;
      // Must come before the extension test, which folders usually fail. Entries directly in the
      // folder have depth 0, so files up to three subfolders down are still found.
      if (it.depth() > 2) it.disable_recursion_pending();
      const fs::path& path = it->path();
      if (path.extension() != ".desktop") continue;
      ++looked;
      // The desktop-file id: the path below the folder, "/" turned into "-".
      std::string id = path.lexically_relative(folder).replace_extension().native();
      // tools/edit.desktop gets the id "tools-edit". The ranking below accepts that as well as the
      // bare "edit" as a file name match.
      std::replace(id.begin(), id.end(), '/', '-');
      if (std::find(seen_ids.begin(), seen_ids.end(), id) != seen_ids.end()) continue;
      // Noted before the file is read, so a hidden or unusable entry in an earlier folder still
      // masks its namesakes in later ones.
      seen_ids.push_back(id);
      auto text = read_file_bytes(path, kMaxEntryBytes);
      if (!text) continue;
      const EntryKeys keys = read_entry_keys(*text);
      if (keys.type != "Application" || keys.hidden || keys.exec.empty()) continue;
      auto arguments = desktop_exec_arguments(keys.exec, keys.name, path);
      if (!arguments) continue;
      int rank = 3;
      if (lowered(id) == key || lowered(path.stem().native()) == key) {
        rank = 0;
      } else if (lowered(keys.name) == key) {
        rank = 1;
      } else if (lowered(fs::path(arguments->front()).filename().native()) == key) {
        rank = 2;
      }
      // Equal ranks keep the entry found first, and rank 3, no match, never passes since best_rank
      // starts at 3. Testing this first spares the lookups on disk below.
      if (rank >= best_rank) continue;
      if (!keys.try_exec.empty() && !on_search_path(keys.try_exec)) continue;
      // An entry whose program is not found is dropped before it can replace best, so a weaker
      // match that can be started wins over it.
      if (!on_search_path(arguments->front())) continue;
      best = DesktopApplication{path, keys.name, std::move(*arguments)};
      best_rank = rank;
    }
  }
  return best;
}

// The environment is copied during this call, so variables changed later do not reach the programs
// started.
std::shared_ptr<Launcher> make_desktop_launcher() { return std::make_shared<DesktopLauncher>(); }

}  // namespace velko
