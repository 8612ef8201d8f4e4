#include "platform/linux/engine_processes_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <string>

namespace velko {

namespace {

// A small /proc file whole; none when it cannot be opened.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(file);
  return text;
}

std::string read_text(const std::string& path) { return read_proc_file(path).value_or(std::string()); }

std::vector<std::string_view> blank_fields(std::string_view rest) {
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return fields;
}

// The fields of /proc/<pid>/stat after the command name, which may hold
// blanks and parentheses itself.
std::vector<std::string_view> stat_fields(std::string_view stat) {
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return {};
  return blank_fields(stat.substr(close + 1));
}

std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::vector<int> pids_in(std::string_view text) {
  std::vector<int> pids;
  for (std::string_view field : blank_fields(text)) pids.push_back(static_cast<int>(number(field)));
  return pids;
}

// Every process's parent, from all of /proc: what the kernel's own lists of
// children (below) spare where it keeps them.
std::map<int, std::vector<int>> children_by_parent() {
  std::map<int, std::vector<int>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    int pid = 0;
    auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc() || end != name.data() + name.size()) continue;
    std::string stat = read_text("/proc/" + name + "/stat");
    auto fields = stat_fields(stat);
    // Field 4 of stat is the parent; the list starts at field 3.
    if (fields.size() > 1) children[static_cast<int>(number(fields[1]))].push_back(pid);
  }
  return children;
}

// The children of `pid` from the kernel's lists of children, which it keeps
// for each thread: a few small reads instead of one for every process of the
// machine, which a review a few times a second would pay all day. This
// program starts the engine's processes from threads of its own; each of
// the engine's processes forks from its main thread (the zygotes) or not at
// all, so only its main thread's list is read. None when the kernel keeps no
// such lists (built without them).
std::optional<std::vector<int>> listed_children(int pid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task/";
  std::vector<std::string> lists;
  if (pid == ::getpid()) {
    DIR* folder = ::opendir(base.c_str());
    if (folder == nullptr) return std::vector<int>{};
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] != '.') lists.push_back(base + entry->d_name + "/children");
    }
    ::closedir(folder);
  } else {
    lists.push_back(base + std::to_string(pid) + "/children");
  }
  std::vector<int> children;
  bool listed = false;
  for (const std::string& list : lists) {
    auto text = read_proc_file(list);
    if (!text) continue;
    listed = true;
    for (int child : pids_in(*text)) children.push_back(child);
  }
  if (!listed && ::access(("/proc/self/task/" + std::to_string(::gettid()) + "/children").c_str(), F_OK) != 0)
    return std::nullopt;
  return children;
}

enum class EngineRole { other, renderer, zygote };

// What an engine process is by its command line, read once.
EngineRole role_of(int pid) {
  std::string command = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  auto has = [&command](std::string_view flag) {
    return command.find(std::string(flag) + '\0') != std::string::npos || command.ends_with(flag);
  };
  if (has("--type=renderer")) return EngineRole::renderer;
  if (has("--type=zygote")) return EngineRole::zygote;
  return EngineRole::other;
}

std::optional<RendererUse> use_of(int pid) {
  std::string base = "/proc/" + std::to_string(pid);
  std::string stat = read_text(base + "/stat");
  auto fields = stat_fields(stat);
  // statm: size, resident, shared, text, library, data (and stack), in pages.
  std::string statm = read_text(base + "/statm");
  std::vector<std::string_view> pages = blank_fields(statm);
  // Fields 14 and 15 of stat: user and system time in clock ticks.
  if (fields.size() < 13 || pages.size() < 6) return std::nullopt;
  static const long ticks = sysconf(_SC_CLK_TCK);
  static const long page = sysconf(_SC_PAGESIZE);
  std::uint64_t used = number(fields[11]) + number(fields[12]);
  RendererUse use;
  use.pid = pid;
  use.resident_bytes = number(pages[1]) * static_cast<std::uint64_t>(page);
  use.private_bytes = number(pages[5]) * static_cast<std::uint64_t>(page);
  use.processor_time = std::chrono::milliseconds(used * 1000 / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100));
  return use;
}

class LinuxEngineProcesses final : public EngineProcesses {
 public:
  std::vector<RendererUse> renderers() override {
    std::optional<std::map<int, std::vector<int>>> everyone;
    auto children_of = [&everyone](int pid) {
      if (!everyone) {
        if (auto listed = listed_children(pid)) return std::move(*listed);
        everyone = children_by_parent();
      }
      auto at = everyone->find(pid);
      return at == everyone->end() ? std::vector<int>{} : at->second;
    };
    struct Queued {
      int pid;
      bool zygote;
    };
    std::vector<RendererUse> found;
    std::vector<Queued> queue = {{static_cast<int>(getpid()), false}};
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const bool parent_zygote = queue[next].zygote;
      for (int child : children_of(queue[next].pid)) {
        EngineRole role = role_of(child);
        queue.push_back({child, role == EngineRole::zygote});
        // A renderer is forked from the engine's zygote and keeps its command
        // line there, unless it was started with its own.
        bool renderer = role == EngineRole::renderer || (role == EngineRole::zygote && parent_zygote);
        if (!renderer) continue;
        if (auto use = use_of(child)) found.push_back(*use);
      }
    }
    return found;
  }
  void limit_memory(int pid, std::optional<std::uint64_t> bytes) override {
    rlimit now{};
    if (prlimit(pid, RLIMIT_DATA, nullptr, &now) != 0) return;
    rlimit wanted = now;
    wanted.rlim_cur = bytes ? std::min<rlim_t>(*bytes, now.rlim_max) : now.rlim_max;
    (void)prlimit(pid, RLIMIT_DATA, &wanted, nullptr);
  }

  void end(int pid) override { (void)kill(pid, SIGKILL); }
};

}  // namespace

std::shared_ptr<EngineProcesses> linux_engine_processes() { return std::make_shared<LinuxEngineProcesses>(); }

}  // namespace velko
