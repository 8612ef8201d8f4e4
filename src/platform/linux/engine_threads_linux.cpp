/*
 * Adds up the processor time used by the drawing threads and by the compositor threads of one
 * process, from the stat files under its /proc task folder. The thread ids are listed first; each
 * stat text is then read, parsed and matched by thread name, and the two sums of clock ticks
 * become milliseconds at the end. The sums cover the threads alive at the call, so they can shrink
 * once a thread has ended.
 */
#include "platform/linux/engine_threads_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

namespace {

// The names the engine gives its threads (cut to 15 bytes by the kernel).
constexpr std::string_view kDrawingThread = "Chrome_InProcGp";
constexpr std::string_view kCompositorThread = "VizCompositorTh";

std::string read_small(const std::string& path) {
  std::string text;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return text;
  char buffer[1024];
  for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(file);
  return text;
}

struct ThreadTime {
  // A view into the stat text given to thread_time: that text must outlive it.
  std::string_view name;
  std::uint64_t ticks = 0;
};

// A task's stat: its name between the first '(' and the last ')', then
// fields from the state on; user and system time are fields 14 and 15.
std::optional<ThreadTime> thread_time(std::string_view stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ThreadTime time{stat.substr(open + 1, close - open - 1)};
  std::string_view rest = stat.substr(close + 1);
  // After the name: state (3), ppid (4), ... utime (14), stime (15).
  for (int field = 3; field <= 15 && !rest.empty(); ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    // The last field may have no blank after it; the end is then the end of the text.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 14) {
      std::uint64_t value = 0;
      std::from_chars(rest.data(), rest.data() + end, value);
      time.ticks += value;
    }
    rest.remove_prefix(end);
  }
  return time;
}

std::chrono::milliseconds ticks_to_time(std::uint64_t ticks) {
  static const long per_second = sysconf(_SC_CLK_TCK);
  // Multiplied before dividing to keep parts of a second: at 100 ticks a second, 7 ticks give 70
  // ms, where dividing first would give 0.
  return std::chrono::milliseconds(ticks * 1000 / static_cast<std::uint64_t>(per_second > 0 ? per_second : 100));
}

}  // namespace

std::optional<EngineThreadsUse> linux_engine_threads(const std::filesystem::path& proc, int self) {
  const std::string tasks =
      proc.string() + "/" + std::to_string(self > 0 ? self : static_cast<int>(::getpid())) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(folder);
  std::uint64_t drawing = 0;
  std::uint64_t compositing = 0;
  for (const std::string& name : names) {
    const std::string stat = read_small(tasks + "/" + name + "/stat");
    auto time = thread_time(stat);
    // A thread may end after the folder was listed; its stat then reads as empty, and it is passed
    // over.
    if (!time) continue;
    // Added rather than assigned, as more than one thread may carry the name.
    if (time->name == kDrawingThread) drawing += time->ticks;
    if (time->name == kCompositorThread) compositing += time->ticks;
  }
  return EngineThreadsUse{ticks_to_time(drawing), ticks_to_time(compositing)};
}

}  // namespace velko
