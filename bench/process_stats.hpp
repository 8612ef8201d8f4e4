#pragma once
// What the benchmarks read of running processes from /proc: a process's
// name, parent and processor time, and this process's whole tree (the web
// engine's helpers are its descendants).

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace velko::bench {

struct ProcessStat {
  std::string name;
  int parent = 0;
  long long ticks = 0;  // user and system clock ticks
};

// From /proc/<pid>/stat, or none once the process is gone. The name may
// hold spaces and parentheses: the fields start after its last ')'.
inline std::optional<ProcessStat> process_stat(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  ProcessStat found;
  found.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long user = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 4) found.parent = std::atoi(field.c_str());
    if (index == 14) user = std::stoll(field);
    if (index == 15) {
      found.ticks = user + std::stoll(field);
      break;
    }
  }
  return found;
}

inline long long cpu_ticks(const std::set<int>& pids) {
  long long total = 0;
  for (int pid : pids) {
    if (const auto stat = process_stat(pid)) total += stat->ticks;
  }
  return total;
}

// This process and every descendant.
inline std::set<int> process_tree() {
  std::set<int> tree{::getpid()};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) break;
    while (dirent* entry = ::readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0 || tree.contains(pid)) continue;
      const auto stat = process_stat(pid);
      if (stat && tree.contains(stat->parent)) {
        tree.insert(pid);
        grew = true;
      }
    }
    ::closedir(proc);
  }
  return tree;
}

}  // namespace velko::bench
