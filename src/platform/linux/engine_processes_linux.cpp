#include "platform/linux/engine_processes_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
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

std::optional<int> pid_named(std::string_view name) {
  int pid = 0;
  auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (failed != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::vector<int> pids_in(std::string_view text) {
  std::vector<int> pids;
  for (std::string_view field : blank_fields(text)) pids.push_back(static_cast<int>(number(field)));
  return pids;
}

// The names in a folder, none when it cannot be read.
std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  return names;
}

enum class EngineRole { other, renderer, zygote };

// Whether a command line holds `word` as one of its words. The kernel keeps
// each argument ended by a NUL, but the engine's processes write theirs
// again as one string of blank-separated words where a session bus is at
// hand (every desktop session), ended by a NUL or not: both part words
// here. None of the engine's own flags holds a blank, and only a whole word
// counts, never one that merely ends in the flag.
bool has_word(std::string_view command, std::string_view word) {
  constexpr std::string_view kSeparators("\0 ", 2);
  while (!command.empty()) {
    const std::size_t end = command.find_first_of(kSeparators);
    if (command.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    command.remove_prefix(end + 1);
  }
  return false;
}

// What an engine process is by its command line, read once.
EngineRole role_of(const std::string& command) {
  if (has_word(command, "--type=renderer")) return EngineRole::renderer;
  if (has_word(command, "--type=zygote")) return EngineRole::zygote;
  return EngineRole::other;
}

// The processes under /proc (the system's or a test's) as this program sees
// them.
class ProcTree {
 public:
  explicit ProcTree(ProcessView view)
      : root_(view.proc.string() + "/"), self_(view.self > 0 ? view.self : static_cast<int>(::getpid())) {}

  int self() const { return self_; }

  std::string file(int pid, std::string_view name) const {
    return root_ + std::to_string(pid) + "/" + std::string(name);
  }

  std::vector<std::string_view> stat_of(int pid, std::string& text) const {
    text = read_text(file(pid, "stat"));
    return stat_fields(text);
  }

  // Field 6 of stat: the session.
  std::optional<std::uint64_t> session_of(int pid) const {
    std::string text;
    auto fields = stat_of(pid, text);
    if (fields.size() < 4) return std::nullopt;
    return number(fields[3]);
  }

  // The program a process runs, as the kernel names it; a program replaced
  // on disk since it started still counts as itself.
  std::string program_of(int pid) const {
    char target[4096];
    const std::string link = file(pid, "exe");
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0) return {};
    std::string program(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
    return program;
  }

  // The children of `pid` from the kernel's lists of children, which it
  // keeps for each thread: a few small reads instead of one for every
  // process of the machine. This program starts the engine's processes from
  // threads of its own; each of the engine's zygotes forks from its main
  // thread, so only its main thread's list is read. Else, where the kernel
  // keeps no such lists, from every process's parent in all of /proc.
  std::vector<int> children_of(int pid) {
    if (!everyone_) {
      if (auto listed = listed_children(pid)) return std::move(*listed);
      everyone_ = children_by_parent();
    }
    auto at = everyone_->find(pid);
    return at == everyone_->end() ? std::vector<int>{} : at->second;
  }

 private:
  std::optional<std::vector<int>> listed_children(int pid) const {
    const std::string base = root_ + std::to_string(pid) + "/task/";
    std::vector<std::string> lists;
    if (pid == self_) {
      for (const std::string& task : folder_names(base)) lists.push_back(base + task + "/children");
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
    const std::string own_list = root_ + std::to_string(self_) + "/task/" + std::to_string(self_) + "/children";
    if (!listed && ::access(own_list.c_str(), F_OK) != 0) return std::nullopt;
    return children;
  }

  std::map<int, std::vector<int>> children_by_parent() const {
    std::map<int, std::vector<int>> children;
    for (const std::string& name : folder_names(root_)) {
      auto pid = pid_named(name);
      if (!pid) continue;
      std::string text;
      auto fields = stat_of(*pid, text);
      // Field 4 of stat is the parent; the list starts at field 3.
      if (fields.size() > 1) children[static_cast<int>(number(fields[1]))].push_back(*pid);
    }
    return children;
  }

  std::string root_;
  int self_;
  std::optional<std::map<int, std::vector<int>>> everyone_;
};

std::optional<RendererUse> use_of(const ProcTree& tree, int pid) {
  std::string stat;
  auto fields = tree.stat_of(pid, stat);
  // statm: size, resident, shared, text, library, data (and stack), in pages.
  std::string statm = read_text(tree.file(pid, "statm"));
  std::vector<std::string_view> pages = blank_fields(statm);
  // Fields 14 and 15 of stat: user and system time in clock ticks.
  if (fields.size() < 13 || pages.size() < 6) return std::nullopt;
  static const long ticks = sysconf(_SC_CLK_TCK);
  static const long page = sysconf(_SC_PAGESIZE);
  RendererUse use;
  use.pid = pid;
  use.resident_bytes = number(pages[1]) * static_cast<std::uint64_t>(page);
  use.private_bytes = number(pages[5]) * static_cast<std::uint64_t>(page);
  // schedstat (of the main thread): nanoseconds run, then waited to run.
  // Where the kernel keeps none, the processor time of the whole process.
  const std::string schedstat = read_text(tree.file(pid, "schedstat"));
  std::vector<std::string_view> scheduled = blank_fields(schedstat);
  if (scheduled.size() >= 2) {
    use.busy_time = std::chrono::milliseconds((number(scheduled[0]) + number(scheduled[1])) / 1'000'000);
  } else {
    std::uint64_t used = number(fields[11]) + number(fields[12]);
    use.busy_time = std::chrono::milliseconds(used * 1000 / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100));
  }
  return use;
}

class LinuxEngineProcesses final : public EngineProcesses {
 public:
  LinuxEngineProcesses(std::filesystem::path engine_program, ProcessView view)
      : view_(std::move(view)), engine_program_(canonical_or_same(engine_program)) {}

  // Only the engine's own: the chain from this process down to a renderer
  // runs through processes of the engine's program in this program's
  // session. A program the launcher starts gets a session of its own, which
  // nothing under it can leave; another program's engine, or a command line
  // that merely holds the engine's words, is never walked into.
  std::vector<RendererUse> renderers() override {
    ProcTree tree(view_);
    const auto session = tree.session_of(tree.self());
    struct Queued {
      int pid;
      bool zygote;
    };
    std::vector<RendererUse> found;
    std::vector<Queued> queue = {{tree.self(), false}};
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const bool parent_zygote = queue[next].zygote;
      for (int child : tree.children_of(queue[next].pid)) {
        if (!session || tree.session_of(child) != session || tree.program_of(child) != engine_program_) continue;
        EngineRole role = role_of(read_text(tree.file(child, "cmdline")));
        // A renderer is forked from the engine's zygote and keeps its command
        // line there, unless it was started with its own.
        bool renderer = role == EngineRole::renderer || (role == EngineRole::zygote && parent_zygote);
        if (role == EngineRole::zygote) queue.push_back({child, true});
        if (!renderer) continue;
        if (auto use = use_of(tree, child)) found.push_back(*use);
      }
    }
    return found;
  }

  RendererUse own_use() override {
    ProcTree tree(view_);
    return use_of(tree, tree.self()).value_or(RendererUse{tree.self()});
  }

  void limit_memory(int pid, std::optional<std::uint64_t> bytes) override {
    rlimit now{};
    if (prlimit(pid, RLIMIT_DATA, nullptr, &now) != 0) return;
    rlimit wanted = now;
    wanted.rlim_cur = bytes ? std::min<rlim_t>(*bytes, now.rlim_max) : now.rlim_max;
    (void)prlimit(pid, RLIMIT_DATA, &wanted, nullptr);
  }

  // The niceness is each thread's own: each is set, and a thread started
  // later takes the one of the thread that started it.
  void lower_priority(int pid) override {
    constexpr int kLowest = 19;
    ProcTree tree(view_);
    for (const std::string& name : folder_names(tree.file(pid, "task"))) {
      auto task = pid_named(name);
      if (!task) continue;
      errno = 0;
      const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(*task));
      if (errno == 0 && now >= kLowest) continue;
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(*task), kLowest);
    }
  }

  void end(int pid) override { (void)kill(pid, SIGKILL); }

 private:
  static std::string canonical_or_same(const std::filesystem::path& program) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(program, error);
    return (error ? program : resolved).string();
  }

  ProcessView view_;
  std::string engine_program_;
};

}  // namespace

std::shared_ptr<EngineProcesses> linux_engine_processes(std::filesystem::path engine_program, ProcessView view) {
  return std::make_shared<LinuxEngineProcesses>(std::move(engine_program), std::move(view));
}

}  // namespace velko
